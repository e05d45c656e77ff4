#pragma once
// The one run engine of both programs: it takes a command's items (suppliers,
// receiving bills, an automatic run's list, a resume's), plans each, hands
// the plan to the recorder (the change journal), applies it and tells the
// observer how each item ended. The window's three commands and every
// command of tallyfix-batch run through it.
//
// Two apply modes:
// - statement by statement (the window's; tallyfix-batch --per-statement):
//   exactly the window's statements, in its order, each committed as it
//   returns; an item is planned in the run's caches (the window's grid shows
//   the supplier's), and when journaled, the items to come are planned ahead
//   on components of their own (LookAhead) so that their entries are made
//   durable together; the window's supplier is planned into the cache only,
//   then recorded and stored a part of its bills at a time, so a large
//   supplier's cells never all live in memory at once;
// - all or nothing per item (tallyfix-batch's default): the items to come
//   planned together in one snapshot transaction, then each written in it
//   and committed on its own, the statements grouped (GroupedApply). What a
//   plan read is what its writes overwrite, and a row another user commits
//   meanwhile fails the write (the server's update conflict) instead of
//   being overwritten; the item is then planned again. When journaled, the
//   entries of the items planned together are made durable together, and
//   the plans recorded are the plans applied.
//
// The recorder hears of an item's plan before its first write, of the
// number of its transaction (all or nothing) before its commit, and of how
// it ended as far as the program saw; a recorder that cannot record an item
// ends the run (ENotRecorded) before that item is written.

#include "recalc/ChangeRecorder.h"
#include "recalc/LookAhead.h"
#include "recalc/Recalculator.h"
#include "run/GroupedApply.h"
#include "run/ItemPlan.h"
#include "run/ItemResult.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyfix {
class TSQLQuery;
}

namespace tallyfix::run {

// Who shows a run: what a recalculation shows (RecalcObserver: the key of
// each item before it starts, progress, the log, Esc) and how each item
// ended.
class RunObserver : public recalc::RecalcObserver {
public:
    // An item has ended, planned (a preview), written or failed.
    virtual void itemEnded(const ItemResult& result) { (void)result; }
};

// Where a run's keys come from: named by the operator (a key that names no
// row fails its item), or listed from the data (such a key is an item with
// nothing to change, as the window's commands always took it).
enum class KeySource { Named, Listed };

struct RunMode {
    bool dryRun = false;
    bool perStatement = false;
    bool keepGoing = false;
    bool readsStoredValues = false; // every cell's value before
    // The first failed item ends the run by raising its own error (the
    // window's commands); otherwise it is an item result (tallyfix-batch).
    bool raisesFailures = false;
    // An item's result holds its plan's cells (tallyfix-batch reports them).
    // Without, statement by statement, a supplier's plan stays in the
    // cache and its bills are recorded and stored a part at a time
    // (recalc::kBillsPerPart), so a large supplier's cells never all live in
    // memory at once; its result holds no cells.
    bool keepsCells = true;
};

// The automatic run's items: every receiving bill with a negative balance,
// then the supplier of each, in the same order. An empty key (a bill
// without a supplier) is shown and skipped, never run or listed.
struct AutomaticItems {
    std::vector<std::string> bills;
    std::vector<std::string> suppliers;
};

class Engine {
public:
    // observer: shown every item; recorder: told of each item's plan and of
    // how its apply ended, may be null. queryFile: where a supplier plan
    // saves its query text (the window's record), empty for nowhere.
    Engine(recalc::DataComponents data, RunMode mode, RunObserver& observer, recalc::ChangeRecorder* recorder,
           std::string queryFile = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    recalc::Recalculator& recalculator() { return m_recalculator; }
    const RunMode& mode() const { return m_mode; }

    // One item of a command that names it (the window's supplier and bill
    // commands): planned, applied and recorded, not announced through
    // itemStarting.
    ItemResult runItem(recalc::ItemKind kind, const std::string& key, KeySource source = KeySource::Listed);
    // The keys one by one, each announced (itemStarting) and ended on its
    // own. Returns false when the run stopped before the end: at a failed
    // item (without keep-going), or at a stop request (see stopped()).
    bool runItems(recalc::ItemKind kind, const std::vector<std::string>& keys,
                  KeySource source = KeySource::Listed);

    // The automatic run's list, read whole before anything changes. Statement
    // by statement a supplier of several bills comes again for each, as the
    // window runs it; otherwise, and in a preview, once, where it first
    // comes: its chain reads nothing the bills' recalculations or its own
    // write change, so a second pass would store the same figures.
    AutomaticItems listAutomatic();
    // The bills, then the suppliers, as runListed runs them.
    bool runAutomatic(const AutomaticItems& items);
    // Items of both kinds told to the recorder (each listed one is completed
    // in turn, so a run cut short can be resumed), then run in their order,
    // consecutive items of one kind together as the automatic run runs its
    // phases (an automatic run, a resume). Returns false when it stopped
    // before the end.
    using ListedKey = std::pair<recalc::ItemKind, std::string>;
    bool runListed(const std::vector<ListedKey>& items);

    // How many items ended whole so far (a preview's planned ones too).
    size_t itemsDone() const { return m_itemsDone; }
    // Whether a run stopped at a failed item (without keep-going).
    bool stoppedAtFailure() const { return m_stoppedAtFailure; }
    // Whether the observer or a signal stopped the run before its end.
    bool stopped() const { return m_stopped; }
    // The number of a signal that asks the run to end, 0 while none has
    // come; read before each item, so the item under way ends whole (its
    // transaction, or statement by statement its statements, run to their
    // end) and none starts after it. May be null.
    void setInterruption(const std::atomic<int>* signal) { m_interruption = signal; }
    // The signal that ended the run before its last item; 0 when none did.
    int interruptedBy() const { return m_interruptedBy; }
    // Whether a recorder hears of the items it writes.
    bool journaled() const { return m_recorder && !m_mode.dryRun; }

private:
    // What the recalculations show goes to the run's observer; the bills of
    // a supplier stored so far are counted, so that statement by statement
    // an error's leftovers are known.
    class StoredBills : public recalc::RecalcObserver {
    public:
        explicit StoredBills(RunObserver& shown) : m_shown(shown) {}
        void progress(recalc::ItemKind kind, size_t done, size_t total) override;
        void logLine(const std::string& line) override { m_shown.logLine(line); }
        void logCleared() override { m_shown.logCleared(); }
        void reset() { m_stored = 0; }
        size_t stored() const { return m_stored; }

    private:
        RunObserver& m_shown;
        size_t m_stored = 0;
    };

    // An item's plan, or the error that kept it from one.
    struct KeyPlan {
        std::string key;
        ItemPlan plan;
        std::exception_ptr planFailure;
    };

    bool stopRequested();
    bool runEach(recalc::ItemKind kind, const std::vector<std::string>& keys);
    // Whether the apply is grouped: all or nothing, and not a preview.
    bool grouped() const { return !m_mode.dryRun && !m_mode.perStatement; }
    // The items from `index` on recorded ahead, when the ones recorded
    // before have all had their turn.
    void recordAhead(recalc::ItemKind kind, const std::vector<std::string>& keys, size_t index);
    // All or nothing: the chunk of items from `index` on planned in one
    // snapshot, unless planned already (see the definition).
    void planChunk(recalc::ItemKind kind, const std::vector<std::string>& keys, size_t index);
    void recordChunk(recalc::ItemKind kind);
    // Ends the chunk: its transaction, and the plans not applied (the
    // recorder told of them unless `tellRecorder` is false).
    void endChunk(bool tellRecorder = true);
    // The same, rolling back first what is not committed.
    void dropChunk(bool tellRecorder = true);
    // Plans, applies and records one item; tells the observer how it ended.
    ItemResult runKey(recalc::ItemKind kind, const std::string& key);
    KeyPlan planKey(recalc::ItemKind kind, const std::string& key);
    ItemResult runPlanned(recalc::ItemKind kind, KeyPlan& item);
    // Whether the item is a supplier planned in the cache and applied in
    // parts (see RunMode::keepsCells): not one recorded ahead in full.
    bool appliedInParts(recalc::ItemKind kind) const;
    ItemResult runSupplierInParts(const std::string& key);
    void applyInParts(const std::string& key, const recalc::SupplierChain& chain);
    // Tells the recorder of the item's next part (the first: itemApplying);
    // ENotRecorded when it cannot take it.
    void recordPart(const std::string& key, const recalc::ChangeSet& part, bool first);
    ItemResult runInChunk(recalc::ItemKind kind, const std::string& key);
    // Applies the chunk's next plan; `retry` tells whether a failure is worth
    // another attempt (a row committed after the snapshot began, met before
    // the commit).
    ItemResult applyFromChunk(recalc::ItemKind kind, bool& retry);
    ItemPlan plan(recalc::ItemKind kind, const std::string& key);
    void apply(recalc::ItemKind kind, const std::string& key, const ItemPlan& plan);
    recalc::ApplyOutcome applied(recalc::ItemKind kind, const std::string& key, const ItemPlan& plan);
    void recordTransaction();
    size_t cellsWrittenBefore(recalc::ItemKind kind, const recalc::ChangeSet& plan) const;

    // Declared in the order they depend on each other.
    recalc::DataComponents m_data;
    RunMode m_mode;
    RunObserver& m_observer;
    recalc::ChangeRecorder* m_recorder;
    StoredBills m_storedBills;
    recalc::Recalculator m_recalculator;
    GroupedApply m_grouped;
    // Statement by statement, an item is applied from the cache its plan
    // filled, so the items to come are planned ahead for the journal on
    // components of their own.
    std::unique_ptr<recalc::LookAhead> m_lookAhead;
    // All or nothing: the snapshot transaction the items to come were
    // planned in, and their plans in their order.
    struct Chunk {
        std::optional<TransactionGuard> transaction;
        std::deque<KeyPlan> plans;
    };
    Chunk m_chunk;
    // The keys before this index of the current list are recorded ahead.
    size_t m_recordedUntil = 0;
    // The item under way was recorded ahead (its whole plan).
    bool m_recordedAhead = false;
    KeySource m_keySource = KeySource::Listed;
    size_t m_itemsDone = 0;
    bool m_stoppedAtFailure = false;
    bool m_stopped = false;
    const std::atomic<int>* m_interruption = nullptr;
    int m_interruptedBy = 0;
};

} // namespace tallyfix::run
