#pragma once
// Runs the items of a batch run one by one: plans each, then (unless it is a
// dry run) applies the plan, all or nothing in one transaction per item
// with the statements grouped (GroupedApply), or statement by statement as
// the window does, and hands each result to the reporter.
//
// All or nothing plans each item in its own snapshot transaction and applies
// that plan there: what the plan read is what the writes overwrite, and a
// row another user commits meanwhile fails the write (the server's update
// conflict) instead of being overwritten. A plan made ahead, for the journal,
// is only what the journal records early; the item is planned again at its
// turn, and a plan that differs is recorded afresh. The recorder hears the
// number of the item's transaction before its first write, and how each
// item ended as far as the program saw; a recorder that cannot record an
// item ends the run (ENotRecorded) before that item is written.

#include "batch/BatchPlan.h"
#include "batch/GroupedApply.h"
#include "batch/ItemResult.h"
#include "recalc/LookAhead.h"
#include "recalc/ChangeRecorder.h"
#include "recalc/Recalculator.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyfix {
class TSQLQuery;
}

namespace tallyfix::batch {

class Reporter;

// Shows nothing (the reporter shows each item); counts the supplier's bills
// stored so far, so that a run statement by statement knows what an error
// left written.
class StoredBills : public recalc::RecalcObserver {
public:
    void progress(recalc::ItemKind kind, size_t done, size_t total) override
    {
        (void)total;
        if (kind == recalc::ItemKind::Supplier)
            m_stored = done;
    }
    void reset() { m_stored = 0; }
    size_t stored() const { return m_stored; }

private:
    size_t m_stored = 0;
};

// Where a run's keys come from: named on the command line (a key that names
// no row fails its item), or listed from the data (such a key is an item
// with nothing to change, as in the window).
enum class KeySource { Named, Listed };

struct RunMode {
    bool dryRun = false;
    bool perStatement = false;
    bool keepGoing = false;
    bool readsStoredValues = false;  // every cell's value before
};

class ItemRunner {
public:
    // recorder: told of each item's plan and of how its apply ended; may be null.
    ItemRunner(recalc::DataComponents data, RunMode mode, Reporter& reporter, recalc::ChangeRecorder* recorder);
    ~ItemRunner();
    ItemRunner(const ItemRunner&) = delete;
    ItemRunner& operator=(const ItemRunner&) = delete;

    recalc::Recalculator& recalculator() { return m_recalculator; }
    void expectItems(size_t count);
    // The automatic run has listed its items (for the recorder).
    void listed(recalc::ItemKind kind, const std::vector<std::string>& keys);
    // Returns false when the run stopped at a failed item (without keep-going).
    bool runItems(recalc::ItemKind kind, const std::vector<std::string>& keys,
                  KeySource source = KeySource::Listed);
    bool stopped() const { return m_stopped; }
    // The number of a signal that asks the run to end, 0 while none has
    // come; read before each item, so the item under way ends whole (its
    // transaction, or with --per-statement its statements, run to their end)
    // and none starts after it. May be null.
    void setInterruption(const std::atomic<int>* signal) { m_interruption = signal; }
    // The signal that ended the run before its last item; 0 when none did.
    int interruptedBy() const { return m_interruptedBy; }
    // Whether a recorder hears of the items it writes.
    bool journaled() const { return m_recorder && !m_mode.dryRun; }

private:
    // An item's plan, or the error that kept it from one; all or nothing
    // plans it again at its turn (nothing here for an item not planned ahead).
    struct ItemPlan {
        std::string key;
        BatchPlan plan;
        std::optional<std::string> planError;
    };

    // Whether the apply is grouped: all or nothing, and not a preview.
    bool grouped() const { return !m_mode.dryRun && !m_mode.perStatement; }
    bool plansAhead() const;
    void recordAhead(recalc::ItemKind kind, const std::vector<std::string>& keys, size_t first);
    std::vector<ItemPlan> planItems(recalc::ItemKind kind, const std::vector<std::string>& keys, size_t first,
                                    size_t end);
    ItemResult runPlanned(recalc::ItemKind kind, ItemPlan& item);
    ItemResult runInSnapshot(recalc::ItemKind kind, ItemPlan& item);
    BatchPlan plan(recalc::ItemKind kind, const std::string& key);
    void apply(recalc::ItemKind kind, const std::string& key, const BatchPlan& plan);
    recalc::ApplyOutcome applied(recalc::ItemKind kind, const std::string& key, const BatchPlan& plan);
    void recordTransaction();

    size_t cellsWrittenBefore(recalc::ItemKind kind, const recalc::ChangeSet& plan) const;

    StoredBills m_observer;
    recalc::DataComponents m_data;
    recalc::Recalculator m_recalculator;
    RunMode m_mode;
    GroupedApply m_grouped;
    Reporter& m_reporter;
    recalc::ChangeRecorder* m_recorder;
    // Statement by statement, an item is applied from the cache its plan
    // filled, so the items to come are planned ahead for the journal on
    // components of their own; the keys before this index are recorded.
    std::unique_ptr<recalc::LookAhead> m_lookAhead;
    // Reads the number of the item's transaction (all or nothing).
    std::unique_ptr<TSQLQuery> m_transactionQuery;
    size_t m_recordedUntil = 0;
    KeySource m_keySource = KeySource::Listed;
    bool m_stopped = false;
    const std::atomic<int>* m_interruption = nullptr;
    int m_interruptedBy = 0;
};

} // namespace tallyfix::batch
