#pragma once
// The change journal: a SQLite file that keeps, for every run of a command,
// who ran it, when and on which database, the items it listed, and every
// cell it wrote with the value before and after.
//
// The order that keeps it trustworthy: an item's cells are committed to the
// journal as "pending" (one journal transaction, synced) before the item's
// first database write, and marked by what the program saw: "written" once
// the item is whole, "not written" at once when its transaction failed or
// rolled back (statement by statement: the statements seen committed
// before the failure are written). Only cells whose fate the program never
// learnt (it was killed, or lost the connection under a commit) are settled
// later: an item written all or nothing by its database transaction, whose
// number is recorded before the commit (a row still carrying that
// transaction proves the whole item committed), any other by comparing
// values (a cell that holds the value after was written), saying so.
//
// Its code, by seam: the store (Journal.cpp: the file, its schema, the runs
// and cells as read), the recorder (JournalRecorder.cpp: what a running
// command tells it), settling's journal side (Settling.cpp), and the runs
// and cells as text (JournalText.h).

#include "journal/Sqlite.h"
#include "recalc/ChangeRecorder.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallyfix::journal {

// Who runs what, on which database: the head of a run.
struct RunInfo {
    std::string program;  // "Tallyfix", "tallyfix-batch"
    // One of recalc::command ("supplier", "bill", "auto", "undo", "resume");
    // older versions recorded the window's automatic run as "Auto". No
    // reading decides by it (what a resume takes is what the run listed),
    // so such runs are read, listed, resumed and undone as any other.
    std::string command;
    std::string item;     // the supplier code or bill number; the run undone or resumed
    std::string database; // the connection's Database setting, as written there
    // Where the settings lead, one text however they spell it (the host, port
    // and path, or the embedded file's full path): what tells two databases
    // apart. "" when not known: the setting's text is compared instead.
    std::string address;
    std::string account;  // the operating-system account
    int64_t undoes = 0;   // the run an undo puts back
    int64_t resumes = 0;  // the run a resume finishes
};

// How a run ended (see outcomeName in journal/JournalText.h for the names).
enum class RunOutcome { Running, Done, Stopped, Failed, Interrupted };

struct RunSummary {
    int64_t id = 0;
    std::string started;
    std::string ended;
    RunInfo info;
    std::string outcome; // outcomeName() of how it ended, "running" while it runs
    std::string message; // the error that ended it
    // The process that recorded it: its machine, id and start (see
    // platform::processStartTime); host and start are "" for runs a
    // version-1 journal recorded.
    std::string host;
    int64_t process = 0;
    std::string processStarted;
    int64_t valuesChanged = 0;
    // It listed items (an automatic run or a resume) and some never completed,
    // and no later run resumes it (a resume counts once it has listed its
    // items: one that ended before leaves the run resumable). An empty key is no item (older runs listed
    // one for a bill without a supplier, which no run ever takes).
    bool unfinished = false;
};

// Whether the run is still going on: recorded as running by a process that
// is still alive. On this machine that is the same process id with the same
// start (an id the system has since given to another process does not
// count; a run recorded without its start is judged by the id alone); a run
// of another machine is taken as running, this one cannot see its processes.
bool stillRunning(const RunSummary& run);

enum class CellState { Pending, Written, NotWritten };

// How a cell's state was learnt: the program saw it; settled afterwards by
// the item's own database transaction; settled by comparing values.
enum class SettledBy { Seen, Transaction, Value };

struct JournalCell {
    std::string itemKind; // "bill", "supplier", "undo";
    std::string item;
    recalc::CellChange change;
    CellState state = CellState::Pending;
    // False for a value the server computes (the supplier's advance): until
    // read back, its planned value may differ from the stored one in the
    // last bits.
    bool exact = true;
    SettledBy settledBy = SettledBy::Seen;
};

// A pending cell of a run no longer running, as settling decides it: what
// the journal holds of it, and what the database holds now (read by
// settling, outside any journal transaction).
struct SettlingCell {
    int64_t id = 0;
    int64_t item = 0;
    int64_t transaction = 0; // the item's database transaction; 0 when not recorded
    recalc::CellChange change; // its table, row, column and value after
    bool exact = true;
    // The value stored now and the transaction that wrote its row's current
    // version; nothing when the row is gone.
    struct Stored {
        FieldValue value;
        int64_t transaction = 0;
    };
    std::optional<Stored> stored;
};

// What settling works on: the runs whose program died while they ran, and
// the pending cells of those and of every ended run.
struct Settlement {
    std::vector<int64_t> deadRuns;
    std::vector<SettlingCell> cells;
};

// What settling decided for a pending cell.
struct SettledCell {
    int64_t id = 0;
    bool written = false;
    SettledBy by = SettledBy::Value;
    FieldValue after;
    bool asStored = false; // `after` is the value the database holds
};

// The runs the history lists: those of one database, named as RunInfo names
// it (by `address` where a run recorded one and `address` is given, else by
// the setting's text `database`), of one command and one outcome when those
// are given (empty: any). A command matches without regard to case, so
// "auto" finds the runs older versions recorded as "Auto".
struct RunQuery {
    std::string database;
    std::string address;
    std::string command;
    std::string outcome; // outcomeName() of how it ended
};

// The order of a run's cells: as written, or by one column (the order
// written among equals).
enum class CellOrder { Written, Table, Row, Column, State };
struct CellSort {
    CellOrder order = CellOrder::Written;
    bool descending = false;
};

struct ListedItem {
    recalc::ItemKind kind = recalc::ItemKind::ReceivingBill;
    std::string key;
};

class Journal : public recalc::ChangeRecorder {
public:
    // Opens the file, creating it (and, for the default location, its
    // folders) when missing. EJournalError naming the file when it cannot be
    // created or read, is not a journal, or was written by a newer version.
    explicit Journal(const std::string& path);
    const std::string& path() const noexcept { return m_db.path(); }

    // The default file: $XDG_DATA_HOME/tallyfix/journal.sqlite, else
    // ~/.local/share/tallyfix/journal.sqlite; %APPDATA%\tallyfix\journal.sqlite
    // on Windows.
    static std::string defaultPath();
    // The file a connection's "Journal" setting names: the default when
    // empty, nothing for "Off"; a relative path is taken in `settingsFolder`
    // (the folder of the settings file), not the current folder.
    static std::optional<std::string> pathFromSetting(const std::string& setting, const std::string& settingsFolder);
    // The operating-system account the program runs as.
    static std::string currentAccount();

    // Starts a run; its id. Raises EJournalError when the journal cannot be
    // written: the command then stops before writing anything.
    int64_t beginRun(const RunInfo& info);
    void endRun(RunOutcome outcome, const std::string& message = {});
    int64_t currentRun() const noexcept { return m_run; }
    // Frees the file's pages cached in memory (a large run's are megabytes);
    // what is needed later is read again.
    void releaseMemory() noexcept { m_db.releaseMemory(); }

    // The recorder of the run begun.
    void itemsListed(recalc::ItemKind kind, const std::vector<std::string>& keys) override;
    // The entries of items planned ahead, made durable in one transaction.
    void itemsPlanned(const std::vector<recalc::PlannedItem>& items) override;
    void itemApplying(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan) override;
    // The next part's cells added to the item under way, made durable as
    // the first part's were.
    void itemContinuing(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& part) override;
    // The item under way's database transaction, recorded (one journal
    // transaction, not synced: a kill loses nothing, a power cut only the
    // proof) before that transaction commits.
    void itemTransaction(int64_t number) override;
    void itemApplied(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan,
                     const recalc::ApplyOutcome& outcome) override;
    void itemRetrying(recalc::ItemKind kind, const std::string& key) override;
    void itemsForgotten() override { forgetAhead(); }
    // The same for an item of any kind ("undo"): its cells made durable as
    // pending, then marked by how the apply ended.
    void recordApplying(const std::string& kind, const std::string& key, const recalc::ChangeSet& plan,
                        int64_t position = -1);
    void recordApplied(const recalc::ApplyOutcome& outcome);

    // Settling, in two steps around the database's reads (see settle() in
    // journal/Settling.h): the pending cells of every run on the database
    // that is no longer running (ended, or stillRunning() no more), read
    // from the journal only. The database is named as in RunInfo: a run
    // that recorded an address is compared by `address` when one is given,
    // any other by the setting's text `database`.
    Settlement pendingSettlement(const std::string& database, const std::string& address = {});
    // Then the states settling decided, written in one short journal
    // transaction, with the dead runs made interrupted; returns how many
    // cells were settled.
    size_t recordSettlement(const std::vector<int64_t>& deadRuns, const std::vector<SettledCell>& settled);

    // The run `id` as an undo or resume by `who` may take it: EJournalError
    // when there is no such run, when it is still running ("run 7 is still
    // running: process 1234 on HOST, started ..."), or when it changed
    // another database than `who`'s ("... : it is not <action> here").
    RunSummary runToUndoOrResume(int64_t id, const RunInfo& who, const std::string& action);

    // Reading: every run, oldest first; one run; a run's cells in the order written.
    std::vector<RunSummary> runs();
    std::optional<RunSummary> run(int64_t id);
    // RunSummary::unfinished of run `id`; nullopt when there is no such run.
    std::optional<bool> isUnfinished(int64_t id);
    std::optional<int64_t> lastRun();
    std::vector<JournalCell> cells(int64_t run);
    // Paged reading, for a journal too large to read whole: the runs a
    // query finds, and a page of them newest first; a run's cells, and a
    // page of them in the order asked. Each page reads only its own rows
    // (and, for the runs, each run's cells to count its changes).
    int64_t runCount(const RunQuery& query);
    std::vector<RunSummary> runPage(const RunQuery& query, int64_t offset, int64_t limit);
    int64_t cellCount(int64_t run);
    std::vector<JournalCell> cellPage(int64_t run, CellSort sort, int64_t offset, int64_t limit);

    // The items a run listed that never completed, in order (empty keys left
    // out); the newest
    // unfinished run.
    std::vector<ListedItem> unfinishedItems(int64_t run);
    std::optional<int64_t> newestUnfinishedRun();

private:
    // An item's entry: its cells with their values before, and where the
    // run's list has it (-1 when not listed).
    // An item's entry: the plan's cells as they stand (not copied: a large
    // supplier's are hundreds of thousands), with the values before it left
    // unread that this run wrote, by the cell's index.
    struct ItemRecord {
        std::string kind;
        std::string key;
        int64_t position = -1;
        const std::vector<recalc::CellChange>* cells = nullptr;
        std::map<size_t, FieldValue> beforeFromRun;
        int64_t id = 0;

        std::optional<FieldValue> before(size_t cell) const;
        bool changesAValue() const;
    };
    // An item recorded ahead of its apply, with what is needed to forget it.
    struct AheadItem {
        recalc::ItemKind kind = recalc::ItemKind::ReceivingBill;
        std::string key;
        std::vector<recalc::CellChange> cells; // as planned
        int64_t id = 0;
        bool listed = false;
        size_t listNext = 0;  // the list's progress before the item was taken
        std::vector<std::pair<std::string, std::optional<FieldValue>>> replacedWritten;
    };

    void openSchema();
    int64_t findPosition(recalc::ItemKind kind, const std::string& key);
    ItemRecord prepareRecord(const std::string& kind, const std::string& key, const recalc::ChangeSet& plan,
                             int64_t position);
    void writeRecord(ItemRecord& record);
    bool takeAhead(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan);
    void forgetAhead();
    void insertCells(const ItemRecord& record);
    void markWritten(int64_t item);
    void markFailed(int64_t item, const recalc::ApplyOutcome& outcome);
    void writeMarks();
    template <typename Work>
    void withMarks(Work work);
    void setSynchronous(bool synced);
    static std::string knownId(const recalc::CellChange& cell);
    std::map<size_t, FieldValue> valuesBeforeFromRun(const std::vector<recalc::CellChange>& planned) const;
    void noteWritten(const recalc::CellChange& cell);
    RunSummary summaryFrom(SqliteStatement& row);
    static JournalCell cellFrom(const SqliteStatement& row);
    std::vector<JournalCell> readCells(const std::string& sql, std::initializer_list<int64_t> parameters);

    SqliteDatabase m_db;
    int64_t m_run = 0;
    int64_t m_nextPosition = 0;
    int64_t m_item = 0;
    std::optional<bool> m_synced;
    // The values the run last wrote into the cells plans may leave unread
    // (the advance, the bill's balance; a server's sum as read back once its
    // item is whole).
    std::map<std::string, FieldValue> m_written;
    // The cell of each recorded item that holds a server's sum (the
    // supplier's advance), and the sums read back as stored, written with
    // the next marks.
    struct SumCell {
        int64_t cell = 0;
        std::string known; // its id in m_written
    };
    std::map<int64_t, SumCell> m_sumCells;
    std::vector<std::pair<int64_t, FieldValue>> m_storedSums;
    // Per kind: the listed positions and keys, and how far the run has got.
    struct Listed {
        std::vector<std::pair<int64_t, std::string>> items;
        size_t next = 0;
    };
    std::map<recalc::ItemKind, Listed> m_listed;
    // The item last taken by itemApplying, with what is needed to forget it
    // for a retry; the next itemApplying is a retry's.
    struct Applying {
        int64_t item = 0;
        recalc::ItemKind kind = recalc::ItemKind::ReceivingBill;
        bool listed = false;
        size_t listNext = 0; // the list's progress before the item was taken
    };
    Applying m_applying;
    bool m_retrying = false;
    // Items recorded ahead and not yet applied, in the order they come.
    std::deque<AheadItem> m_ahead;
    // Items whose apply ended whole, marked in the next journal transaction
    // (a server's sum among their cells once read back as stored).
    std::vector<int64_t> m_unmarked;
};

} // namespace tallyfix::journal
