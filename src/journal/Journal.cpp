#include "journal/Journal.h"

#include "journal/Platform.h"
#include "recalc/Csv.h"
#include "recalc/ValueText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tallyfix::journal {

namespace {

// The schema this program writes; a file of a higher version is refused.
// Version 2 added who runs a run (its machine and its process's start) and
// the address of its database; version 3 an item's database transaction and
// how a cell's state was settled.
constexpr int64_t kSchemaVersion = 3;

const char* const kSchema = R"sql(
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    started TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%fZ', 'now')),
    ended TEXT,
    program TEXT NOT NULL,
    command TEXT NOT NULL,
    item BLOB,
    database_name BLOB NOT NULL,
    account TEXT NOT NULL,
    process INTEGER NOT NULL,
    undoes INTEGER REFERENCES runs(id),
    resumes INTEGER REFERENCES runs(id),
    listed INTEGER NOT NULL DEFAULT 0,
    outcome TEXT NOT NULL DEFAULT 'running',
    message TEXT,
    host TEXT,
    process_started TEXT,
    database_address BLOB
);
CREATE TABLE items (
    id INTEGER PRIMARY KEY,
    run INTEGER NOT NULL REFERENCES runs(id),
    position INTEGER NOT NULL,
    kind TEXT NOT NULL,
    key BLOB NOT NULL,
    state TEXT NOT NULL,
    write_transaction INTEGER,
    UNIQUE (run, position)
);
CREATE TABLE cells (
    id INTEGER PRIMARY KEY,
    item INTEGER NOT NULL REFERENCES items(id),
    table_name TEXT NOT NULL,
    key1_column TEXT NOT NULL,
    key1 BLOB,
    key2_column TEXT,
    key2 BLOB,
    key3_column TEXT,
    key3 BLOB,
    column_name TEXT NOT NULL,
    before_known INTEGER NOT NULL,
    before BLOB,
    after BLOB,
    exact INTEGER NOT NULL,
    state TEXT NOT NULL,
    settled TEXT
);
CREATE INDEX cells_item ON cells (item);
CREATE INDEX cells_state ON cells (state) WHERE state = 'pending';
)sql";

// A version-1 file brought to version 2: its runs keep no host, start or
// address, and are judged and compared as version 1 did (process id, the
// setting's text).
const char* const kVersion2 = R"sql(
ALTER TABLE runs ADD COLUMN host TEXT;
ALTER TABLE runs ADD COLUMN process_started TEXT;
ALTER TABLE runs ADD COLUMN database_address BLOB;
)sql";

// Version 3: the database transaction that writes an item all or nothing
// (null where not known), and how a cell's state was settled (null: the
// program saw it; 'transaction'; 'value').
const char* const kVersion3 = R"sql(
ALTER TABLE items ADD COLUMN write_transaction INTEGER;
ALTER TABLE cells ADD COLUMN settled TEXT;
)sql";

// The runs of one database (?1 the setting's text, ?2 its address): by the
// address where the run recorded one, else by the text.
const char* const kSameDatabase =
    "(CASE WHEN runs.database_address IS NOT NULL AND length(?2) > 0 THEN runs.database_address = ?2 "
    "ELSE runs.database_name = ?1 END)";

using recalc::kindName;

recalc::ItemKind kindFrom(const std::string& name)
{
    return name == kindName(recalc::ItemKind::Supplier) ? recalc::ItemKind::Supplier : recalc::ItemKind::ReceivingBill;
}

SettledBy settledFrom(const std::string& name)
{
    if (name == "transaction")
        return SettledBy::Transaction;
    if (name == "value")
        return SettledBy::Value;
    return SettledBy::Seen;
}

CellState stateFrom(const std::string& name)
{
    if (name == "written")
        return CellState::Written;
    if (name == "not written")
        return CellState::NotWritten;
    return CellState::Pending;
}

// A payment line's bill and line number may repeat across receiving bills:
// the journal's key of a line also holds the receiving bill it belongs to.
recalc::RowKey journalKey(const recalc::CellChange& cell, const std::string& kind, const std::string& item)
{
    recalc::RowKey key = cell.row;
    if (cell.table == "PAY_SUB" && kind == "bill")
        key.columns.emplace_back("TRAN_BILLID", FieldValue(item));
    return key;
}

// The key columns stored from `first` on: name and value, up to three.
recalc::RowKey keyFrom(const SqliteStatement& row, int first)
{
    recalc::RowKey key;
    for (int i = 0; i < 3; ++i)
        if (!row.isNull(first + 2 * i))
            key.columns.emplace_back(row.text(first + 2 * i), row.value(first + 2 * i + 1));
    return key;
}

// The supplier's advance is summed by the server, in its own order.
bool computedByServer(const recalc::CellChange& cell)
{
    return cell.table == "PROVIDER" && cell.column == "ADVPAY";
}

// Runs `work` in one immediate transaction, rolled back when it raises.
template <typename Work>
void inTransaction(SqliteDatabase& db, Work work)
{
    db.exec("BEGIN IMMEDIATE");
    try {
        work();
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

// A journal file's folder made, for the default location only (a file the
// settings name must be in a folder that exists), then the file itself:
// both private to the account, as the journal holds the payables' figures.
void makePrivateFile(const std::string& path)
{
    if (path == Journal::defaultPath()) {
        const std::error_code error =
            platform::makePrivateFolders(std::filesystem::path(path).parent_path().string());
        if (error)
            throw EJournalError("The change journal " + path + " cannot be created: " + error.message());
    }
    platform::createPrivateFile(path);
}

// The process that recorded a run runs it still (see stillRunning).
bool processRunsStill(const std::string& host, int64_t process, const std::string& started)
{
    if (!host.empty() && host != platform::hostName())
        return true;
    if (!platform::processAlive(process))
        return false;
    if (started.empty())
        return true;
    const std::string now = platform::processStartTime(process);
    return now.empty() || now == started;
}

bool sameDatabase(const RunInfo& run, const RunInfo& who)
{
    if (!run.address.empty() && !who.address.empty())
        return run.address == who.address;
    return run.database == who.database;
}

} // namespace

const char* outcomeName(RunOutcome outcome) noexcept
{
    switch (outcome) {
    case RunOutcome::Running: return "running";
    case RunOutcome::Done: return "done";
    case RunOutcome::Stopped: return "stopped";
    case RunOutcome::Failed: return "failed";
    case RunOutcome::Interrupted: return "interrupted";
    }
    return "running";
}

const char* cellStateName(CellState state) noexcept
{
    switch (state) {
    case CellState::Pending: return "pending";
    case CellState::Written: return "written";
    case CellState::NotWritten: return "not written";
    }
    return "pending";
}

// ---- Opening ----

Journal::Journal(const std::string& path)
    : m_db((makePrivateFile(path), path), true)
{
    openSchema();
}

// Reads the version first: a file that is not SQLite fails here, before
// anything is written to it.
void Journal::openSchema()
{
    const auto version = [this] {
        SqliteStatement query = m_db.prepare("PRAGMA user_version");
        return query.step() ? query.integer(0) : 0;
    };
    if (version() > kSchemaVersion)
        throw EJournalError("The change journal " + path() + " was written by a newer version of Tallyfix "
                            "(journal version " + std::to_string(version()) + "; this program knows "
                            "version " + std::to_string(kSchemaVersion) + "); it is left as it is");
    // Write-ahead logging: one sync per item's entries, readers never blocked.
    m_db.exec("PRAGMA journal_mode = WAL");
    m_db.exec("PRAGMA foreign_keys = ON");
    if (version() == kSchemaVersion)
        return;
    inTransaction(m_db, [&] {
        // Another program may have made or brought it up meanwhile.
        const int64_t found = version();
        if (found == kSchemaVersion)
            return;
        if (found == 0)
            m_db.exec(kSchema);
        if (found == 1)
            m_db.exec(kVersion2);
        if (found == 1 || found == 2)
            m_db.exec(kVersion3);
        m_db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    });
}

std::optional<std::string> Journal::pathFromSetting(const std::string& setting, const std::string& settingsFolder)
{
    std::string upper;
    for (char c : setting)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "OFF")
        return std::nullopt;
    if (setting.empty())
        return defaultPath();
    const std::filesystem::path file(setting);
    // Written with the system's own separators, as messages then name it.
    if (file.is_relative() && !settingsFolder.empty())
        return (std::filesystem::path(settingsFolder) / file).make_preferred().string();
    return setting;
}

std::string Journal::defaultPath()
{
    return platform::defaultJournalPath();
}

std::string Journal::currentAccount()
{
    return platform::currentAccount();
}

// ---- A run ----

int64_t Journal::beginRun(const RunInfo& info)
{
    SqliteStatement insert = m_db.prepare(
        "INSERT INTO runs (program, command, item, database_name, account, process, undoes, resumes, "
        "host, process_started, database_address) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const int64_t process = platform::processId();
    insert.bindText(1, info.program).bindText(2, info.command).bindText(3, info.item);
    insert.bindText(4, info.database).bindText(5, info.account).bindInt(6, process);
    if (info.undoes)
        insert.bindInt(7, info.undoes);
    if (info.resumes)
        insert.bindInt(8, info.resumes);
    insert.bindText(9, platform::hostName()).bindText(10, platform::processStartTime(process));
    if (!info.address.empty())
        insert.bindText(11, info.address);
    insert.run();
    m_run = m_db.lastInsertId();
    m_nextPosition = 0;
    m_item = 0;
    m_listed.clear();
    m_written.clear();
    m_sumCells.clear();
    m_storedSums.clear();
    m_ahead.clear();
    m_unmarked.clear();
    return m_run;
}

void Journal::endRun(RunOutcome outcome, const std::string& message)
{
    if (!m_run)
        return;
    forgetAhead();
    if (!m_unmarked.empty()) {
        setSynchronous(false);
        withMarks([] {});
    }
    SqliteStatement update = m_db.prepare(
        "UPDATE runs SET outcome = ?, message = ?, ended = strftime('%Y-%m-%d %H:%M:%fZ', 'now') "
        "WHERE id = ?");
    update.bindText(1, outcomeName(outcome)).bindText(2, message).bindInt(3, m_run);
    update.run();
    m_run = 0;
}

void Journal::itemsListed(recalc::ItemKind kind, const std::vector<std::string>& keys)
{
    Listed& listed = m_listed[kind];
    inTransaction(m_db, [&] {
        SqliteStatement insert = m_db.prepare(
            "INSERT INTO items (run, position, kind, key, state) VALUES (?, ?, ?, ?, 'listed')");
        for (const std::string& key : keys) {
            insert.bindInt(1, m_run).bindInt(2, m_nextPosition).bindText(3, kindName(kind)).bindText(4, key);
            insert.run();
            listed.items.emplace_back(m_nextPosition++, key);
        }
        SqliteStatement mark = m_db.prepare("UPDATE runs SET listed = 1 WHERE id = ?");
        mark.bindInt(1, m_run).run();
    });
}

// The listed position of the item the run is at: the next listed one of
// that kind with that key; -1 for an item not listed (a single command).
int64_t Journal::findPosition(recalc::ItemKind kind, const std::string& key)
{
    Listed& listed = m_listed[kind];
    for (size_t i = listed.next; i < listed.items.size(); ++i) {
        if (listed.items[i].second == key) {
            listed.next = i + 1;
            return listed.items[i].first;
        }
    }
    return -1;
}

namespace {

bool sameCell(const recalc::CellChange& a, const recalc::CellChange& b)
{
    return a.table == b.table && a.row.columns == b.row.columns && a.column == b.column && a.before == b.before &&
           a.after == b.after;
}

bool sameCells(const std::vector<recalc::CellChange>& a, const std::vector<recalc::CellChange>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameCell);
}

} // namespace

void Journal::itemApplying(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan)
{
    if (takeAhead(kind, key, plan))
        return;
    recordApplying(kindName(kind), key, plan, findPosition(kind, key));
}

// One transaction before the item's first database write, synced when the
// item changes a value: a plan that stores only what the cells hold already
// (a supplier listed again in "Auto") loses nothing if its entry is lost.
void Journal::recordApplying(const std::string& kind, const std::string& key, const recalc::ChangeSet& plan,
                             int64_t position)
{
    ItemRecord record = prepareRecord(kind, key, plan, position);
    setSynchronous(record.changesAValue());
    withMarks([&] { writeRecord(record); });
    m_item = record.id;
    for (const recalc::CellChange& cell : record.cells)
        m_written[knownId(cell)] = cell.after;
}

// Several items' entries in one transaction, so one wait for the disk makes
// them all durable; each is then taken in turn by itemApplying. An item's
// values after are the values before of the items after it.
void Journal::itemsPlanned(const std::vector<recalc::PlannedItem>& items)
{
    std::vector<ItemRecord> records;
    std::vector<AheadItem> ahead;
    for (const recalc::PlannedItem& item : items) {
        AheadItem entry;
        entry.kind = item.kind;
        entry.key = item.key;
        entry.cells = item.plan->cells;
        entry.listNext = m_listed[item.kind].next;
        const int64_t position = findPosition(item.kind, item.key);
        records.push_back(prepareRecord(kindName(item.kind), item.key, *item.plan, position));
        entry.listed = position >= 0;
        for (const recalc::CellChange& cell : records.back().cells) {
            const std::string id = knownId(cell);
            const auto written = m_written.find(id);
            entry.replacedWritten.emplace_back(
                id, written == m_written.end() ? std::nullopt : std::optional<FieldValue>(written->second));
            m_written[id] = cell.after;
        }
        ahead.push_back(std::move(entry));
    }
    setSynchronous(std::any_of(records.begin(), records.end(),
                               [](const ItemRecord& record) { return record.changesAValue(); }));
    withMarks([&] {
        for (ItemRecord& record : records)
            writeRecord(record);
    });
    for (size_t i = 0; i < ahead.size(); ++i) {
        ahead[i].id = records[i].id;
        m_ahead.push_back(std::move(ahead[i]));
    }
}

bool Journal::ItemRecord::changesAValue() const
{
    return std::any_of(cells.begin(), cells.end(), [](const recalc::CellChange& cell) { return !cell.unchanged(); });
}

// The item's cells with their values before.
Journal::ItemRecord Journal::prepareRecord(const std::string& kind, const std::string& key,
                                           const recalc::ChangeSet& plan, int64_t position)
{
    ItemRecord record;
    record.kind = kind;
    record.key = key;
    record.position = position;
    record.cells = withValuesBefore(plan.cells);
    return record;
}

// Inside a transaction: the item pending (the listed one, or a new one) and its cells.
void Journal::writeRecord(ItemRecord& record)
{
    if (record.position >= 0) {
        SqliteStatement& find = m_db.cached("SELECT id FROM items WHERE run = ? AND position = ?");
        find.bindInt(1, m_run).bindInt(2, record.position);
        find.step();
        record.id = find.integer(0);
        find.reset();
        SqliteStatement& update = m_db.cached("UPDATE items SET state = 'pending' WHERE id = ?");
        update.bindInt(1, record.id).run();
    } else {
        SqliteStatement& insert = m_db.cached(
            "INSERT INTO items (run, position, kind, key, state) VALUES (?, ?, ?, ?, 'pending')");
        insert.bindInt(1, m_run).bindInt(2, m_nextPosition++).bindText(3, record.kind).bindText(4, record.key);
        insert.run();
        record.id = m_db.lastInsertId();
    }
    insertCells(record.id, record.cells, record.kind, record.key);
}

// The next item recorded ahead, when it is the one about to be applied with
// the plan recorded. Another item, or another plan (the item was planned
// again and its rows had changed meanwhile), means the records ahead will
// not be applied as they stand.
bool Journal::takeAhead(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan)
{
    if (m_ahead.empty())
        return false;
    const AheadItem& next = m_ahead.front();
    if (next.kind == kind && next.key == key && sameCells(next.cells, plan.cells)) {
        m_item = next.id;
        m_ahead.pop_front();
        return true;
    }
    forgetAhead();
    return false;
}

// Items recorded ahead and never applied (the run stopped first) leave no
// cells: a listed one is back to "listed" (a resume runs it), another is
// removed. The run's values of their cells are as before them.
void Journal::forgetAhead()
{
    if (m_ahead.empty())
        return;
    std::deque<AheadItem> ahead = std::exchange(m_ahead, {});
    for (auto item = ahead.rbegin(); item != ahead.rend(); ++item) {
        for (auto cell = item->replacedWritten.rbegin(); cell != item->replacedWritten.rend(); ++cell) {
            if (cell->second)
                m_written[cell->first] = *cell->second;
            else
                m_written.erase(cell->first);
        }
        m_sumCells.erase(item->id);
        m_listed[item->kind].next = item->listNext;
    }
    setSynchronous(false);
    withMarks([&] {
        SqliteStatement cells = m_db.prepare("DELETE FROM cells WHERE item = ?");
        SqliteStatement listed = m_db.prepare("UPDATE items SET state = 'listed' WHERE id = ?");
        SqliteStatement unlisted = m_db.prepare("DELETE FROM items WHERE id = ?");
        for (const AheadItem& item : ahead) {
            cells.bindInt(1, item.id).run();
            (item.listed ? listed : unlisted).bindInt(1, item.id).run();
        }
    });
}

// before_known: 0 unknown, 1 known (journals of earlier versions also hold
// 2: known, a server's sum this run planned, replaced once read back).
void Journal::insertCells(int64_t item, const std::vector<recalc::CellChange>& cells,
                          const std::string& kind,
                          const std::string& itemKey)
{
    SqliteStatement& insert = m_db.cached(
        "INSERT INTO cells (item, table_name, key1_column, key1, key2_column, key2, key3_column, key3, "
        "column_name, before_known, before, after, exact, state) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')");
    for (size_t c = 0; c < cells.size(); ++c) {
        const recalc::CellChange& cell = cells[c];
        const recalc::RowKey key = journalKey(cell, kind, itemKey);
        if (key.columns.empty() || key.columns.size() > 3)
            throw EJournalError("The change journal cannot record the row key " + key.text());
        insert.bindInt(1, item).bindText(2, cell.table);
        for (size_t i = 0; i < key.columns.size(); ++i)
            insert.bindText(3 + 2 * int(i), key.columns[i].first).bind(4 + 2 * int(i), key.columns[i].second);
        // An undo writes the value itself; a recalculation has the server sum it.
        const bool serverSum = kind != "undo" && computedByServer(cell);
        insert.bindText(9, cell.column).bindInt(10, cell.before ? 1 : 0);
        insert.bind(11, cell.before.value_or(FieldValue())).bind(12, cell.after);
        insert.bindInt(13, serverSum ? 0 : 1);
        insert.run();
        if (serverSum)
            m_sumCells[item] = SumCell{m_db.lastInsertId(), knownId(cell)};
    }
}

void Journal::itemTransaction(int64_t number)
{
    if (!m_item)
        return;
    setSynchronous(false);
    withMarks([&] {
        SqliteStatement& update = m_db.cached("UPDATE items SET write_transaction = ? WHERE id = ?");
        update.bindInt(1, number).bindInt(2, m_item).run();
    });
}

void Journal::itemApplied(recalc::ItemKind, const std::string&, const recalc::ChangeSet&,
                          const recalc::ApplyOutcome& outcome)
{
    recordApplied(outcome);
}

// A whole item: its cells written, a server's sum among them as the apply
// read it back (one not read back stays pending, to be settled). A failed
// one is marked by what the program saw at once.
void Journal::recordApplied(const recalc::ApplyOutcome& outcome)
{
    const int64_t item = std::exchange(m_item, 0);
    const auto sum = m_sumCells.find(item);
    std::optional<SumCell> sumCell;
    if (sum != m_sumCells.end()) {
        sumCell = sum->second;
        m_sumCells.erase(sum);
    }
    if (!outcome.error) {
        if (sumCell && outcome.storedAdvance) {
            m_storedSums.emplace_back(sumCell->cell, *outcome.storedAdvance);
            m_written[sumCell->known] = *outcome.storedAdvance;
        }
        markWritten(item);
        return;
    }
    // The item's own error is what the command reports; a journal that
    // cannot be written now leaves the cells pending, to be settled.
    try {
        markFailed(item, outcome);
    } catch (const EJournalError&) {
    }
}

// The cells seen committed written (a server's sum left to be read back by
// settling), the others not written unless their fate is unknown: those stay
// pending, to be settled.
void Journal::markFailed(int64_t item, const recalc::ApplyOutcome& outcome)
{
    setSynchronous(false);
    withMarks([&] {
        SqliteStatement ids = m_db.prepare("SELECT id, exact FROM cells WHERE item = ? ORDER BY id");
        SqliteStatement update = m_db.prepare("UPDATE cells SET state = ? WHERE id = ?");
        std::vector<std::pair<int64_t, bool>> cells;
        ids.bindInt(1, item);
        while (ids.step())
            cells.emplace_back(ids.integer(0), ids.integer(1) != 0);
        for (size_t i = 0; i < cells.size(); ++i) {
            const auto [id, exact] = cells[i];
            if (i < outcome.cellsCommitted ? exact : !outcome.restUnknown)
                update.bindText(1, i < outcome.cellsCommitted ? "written" : "not written").bindInt(2, id).run();
        }
        SqliteStatement failed = m_db.prepare("UPDATE items SET state = 'failed' WHERE id = ?");
        failed.bindInt(1, item).run();
    });
}

// The mark waits for the run's next journal transaction (or its end): losing
// it to a power cut or a kill costs nothing, settling finds the cells.
void Journal::markWritten(int64_t item)
{
    m_unmarked.push_back(item);
}

// Inside a transaction: the items whose apply ended whole are done.
void Journal::writeMarks()
{
    if (m_unmarked.empty())
        return;
    SqliteStatement& sums = m_db.cached("UPDATE cells SET after = ?, exact = 1 WHERE id = ?");
    for (const auto& [cell, stored] : m_storedSums)
        sums.bind(1, stored).bindInt(2, cell).run();
    // A server's sum not read back stays pending, to be settled.
    SqliteStatement& cells = m_db.cached("UPDATE cells SET state = 'written' WHERE item = ? AND exact = 1");
    SqliteStatement& items = m_db.cached("UPDATE items SET state = 'done' WHERE id = ?");
    for (const int64_t item : m_unmarked) {
        cells.bindInt(1, item).run();
        items.bindInt(1, item).run();
    }
}

// Runs `work` in one journal transaction together with the marks waiting.
template <typename Work>
void Journal::withMarks(Work work)
{
    inTransaction(m_db, [&] {
        writeMarks();
        work();
    });
    m_unmarked.clear();
    m_storedSums.clear();
}

// Synced commits (each waits for the disk) or not (safe when the program is
// killed, not when the system goes down); changed only when it differs.
void Journal::setSynchronous(bool synced)
{
    if (m_synced && *m_synced == synced)
        return;
    m_db.exec(synced ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    m_synced = synced;
}

std::string Journal::knownId(const recalc::CellChange& cell)
{
    return cell.table + '\n' + cell.row.text() + '\n' + cell.column;
}

// Each cell with its value before: as the plan read it, or as this run last
// wrote it. The journal reads no database: a plan that leaves a cell unread
// records its value before as unknown.
std::vector<recalc::CellChange> Journal::withValuesBefore(const std::vector<recalc::CellChange>& planned)
{
    std::vector<recalc::CellChange> cells = planned;
    for (recalc::CellChange& cell : cells) {
        if (cell.before)
            continue;
        if (const auto written = m_written.find(knownId(cell)); written != m_written.end())
            cell.before = written->second;
    }
    return cells;
}

// ---- Settling ----

Settlement Journal::pendingSettlement(const std::string& database, const std::string& address)
{
    // Runs of this database whose program is gone while they ran.
    SqliteStatement runs = m_db.prepare(
        "SELECT id, process, COALESCE(host, ''), COALESCE(process_started, '') FROM runs "
        "WHERE outcome = 'running' AND " + std::string(kSameDatabase));
    runs.bindText(1, database).bindText(2, address);
    Settlement settlement;
    std::vector<int64_t>& dead = settlement.deadRuns;
    while (runs.step())
        if (runs.integer(0) != m_run && !processRunsStill(runs.text(2), runs.integer(1), runs.text(3)))
            dead.push_back(runs.integer(0));
    runs.reset();

    // The pending cells of runs that ended or died.
    SqliteStatement select = m_db.prepare(
        "SELECT cells.id, cells.item, COALESCE(items.write_transaction, 0), table_name, column_name, after, exact, "
        "key1_column, key1, key2_column, key2, key3_column, key3, runs.id, runs.outcome "
        "FROM cells JOIN items ON items.id = cells.item JOIN runs ON runs.id = items.run "
        "WHERE cells.state = 'pending' AND " + std::string(kSameDatabase));
    select.bindText(1, database).bindText(2, address);
    while (select.step()) {
        const int64_t run = select.integer(13);
        if (select.text(14) == "running" && std::find(dead.begin(), dead.end(), run) == dead.end())
            continue;
        SettlingCell& cell = settlement.cells.emplace_back();
        cell.id = select.integer(0);
        cell.item = select.integer(1);
        cell.transaction = select.integer(2);
        cell.change.table = select.text(3);
        cell.change.column = select.text(4);
        cell.change.after = select.value(5);
        cell.exact = select.integer(6) != 0;
        cell.change.row = keyFrom(select, 7);
    }
    select.reset();
    return settlement;
}

size_t Journal::recordSettlement(const std::vector<int64_t>& deadRuns, const std::vector<SettledCell>& settled)
{
    inTransaction(m_db, [&] {
        SqliteStatement end = m_db.prepare(
            "UPDATE runs SET outcome = 'interrupted', message = 'the program ended while it ran' "
            "WHERE id = ? AND outcome = 'running'");
        SqliteStatement items = m_db.prepare(
            "UPDATE items SET state = 'interrupted' WHERE run = ? AND state = 'pending'");
        for (int64_t run : deadRuns) {
            end.bindInt(1, run).run();
            items.bindInt(1, run).run();
        }
        // Another command may have settled a cell meanwhile: it is left as that one found it.
        SqliteStatement update = m_db.prepare(
            "UPDATE cells SET state = ?, after = ?, exact = CASE WHEN ? THEN 1 ELSE exact END, settled = ? "
            "WHERE id = ? AND state = 'pending'");
        for (const SettledCell& cell : settled) {
            update.bindText(1, cell.written ? "written" : "not written").bind(2, cell.after);
            update.bindInt(3, cell.asStored ? 1 : 0);
            update.bindText(4, cell.by == SettledBy::Transaction ? "transaction" : "value");
            update.bindInt(5, cell.id).run();
        }
    });
    return settled.size();
}

// ---- Reading ----

namespace {

const char* const kRunColumns =
    "SELECT id, started, COALESCE(ended, ''), program, command, item, database_name, account, "
    "COALESCE(undoes, 0), COALESCE(resumes, 0), outcome, COALESCE(message, ''), "
    "(SELECT COUNT(*) FROM cells JOIN items ON items.id = cells.item WHERE items.run = runs.id "
    "  AND cells.state = 'written' AND NOT (cells.before_known AND cells.before IS cells.after)), "
    "listed AND NOT EXISTS (SELECT 1 FROM runs AS later WHERE later.resumes = runs.id AND later.listed) "
    "  AND EXISTS (SELECT 1 FROM items WHERE items.run = runs.id AND items.state <> 'done' AND items.key <> ''), "
    "COALESCE(host, ''), process, COALESCE(process_started, ''), COALESCE(database_address, '') "
    "FROM runs";

} // namespace

RunSummary Journal::summaryFrom(SqliteStatement& row)
{
    RunSummary run;
    run.id = row.integer(0);
    run.started = row.text(1);
    run.ended = row.text(2);
    run.info.program = row.text(3);
    run.info.command = row.text(4);
    run.info.item = row.text(5);
    run.info.database = row.text(6);
    run.info.account = row.text(7);
    run.info.undoes = row.integer(8);
    run.info.resumes = row.integer(9);
    run.outcome = row.text(10);
    run.message = row.text(11);
    run.valuesChanged = row.integer(12);
    run.unfinished = row.integer(13) != 0;
    run.host = row.text(14);
    run.process = row.integer(15);
    run.processStarted = row.text(16);
    run.info.address = row.text(17);
    return run;
}

std::vector<RunSummary> Journal::runs()
{
    SqliteStatement select = m_db.prepare(std::string(kRunColumns) + " ORDER BY id");
    std::vector<RunSummary> runs;
    while (select.step())
        runs.push_back(summaryFrom(select));
    return runs;
}

std::optional<RunSummary> Journal::run(int64_t id)
{
    SqliteStatement select = m_db.prepare(std::string(kRunColumns) + " WHERE id = ?");
    select.bindInt(1, id);
    if (!select.step())
        return std::nullopt;
    return summaryFrom(select);
}

std::optional<int64_t> Journal::lastRun()
{
    SqliteStatement select = m_db.prepare("SELECT MAX(id) FROM runs");
    if (!select.step() || select.isNull(0))
        return std::nullopt;
    return select.integer(0);
}

RunSummary Journal::runToUndoOrResume(int64_t id, const RunInfo& who, const std::string& action)
{
    const std::optional<RunSummary> found = run(id);
    const std::string name = std::to_string(id);
    if (!found)
        throw EJournalError("The change journal " + path() + " has no run " + name);
    if (id != m_run && stillRunning(*found))
        throw EJournalError("run " + name + " is still running: process " + std::to_string(found->process)
                            + (found->host.empty() ? "" : " on " + found->host) + ", started "
                            + found->started.substr(0, 19));
    if (!sameDatabase(found->info, who))
        throw EJournalError("Run " + name + " changed the database " + found->info.database + ", not "
                            + who.database + ": it is not " + action + " here");
    return *found;
}

std::vector<JournalCell> Journal::cells(int64_t run)
{
    SqliteStatement select = m_db.prepare(
        "SELECT items.kind, items.key, table_name, column_name, before_known, before, after, cells.state, "
        "exact, key1_column, key1, key2_column, key2, key3_column, key3, COALESCE(settled, '') "
        "FROM cells JOIN items ON items.id = cells.item WHERE items.run = ? ORDER BY cells.id");
    select.bindInt(1, run);
    std::vector<JournalCell> cells;
    while (select.step()) {
        JournalCell cell;
        cell.itemKind = select.text(0);
        cell.item = select.text(1);
        cell.change.table = select.text(2);
        cell.change.column = select.text(3);
        if (select.integer(4))
            cell.change.before = select.value(5);
        cell.change.after = select.value(6);
        cell.state = stateFrom(select.text(7));
        cell.exact = select.integer(8) != 0;
        cell.change.row = keyFrom(select, 9);
        cell.settledBy = settledFrom(select.text(15));
        cells.push_back(std::move(cell));
    }
    return cells;
}

std::vector<ListedItem> Journal::unfinishedItems(int64_t run)
{
    SqliteStatement select = m_db.prepare(
        "SELECT kind, key FROM items WHERE run = ? AND state <> 'done' AND key <> '' ORDER BY position");
    select.bindInt(1, run);
    std::vector<ListedItem> items;
    while (select.step())
        items.push_back({kindFrom(select.text(0)), select.text(1)});
    return items;
}

std::optional<int64_t> Journal::newestUnfinishedRun()
{
    for (auto runs = this->runs(); !runs.empty(); runs.pop_back())
        if (runs.back().unfinished && runs.back().outcome != "running")
            return runs.back().id;
    return std::nullopt;
}

// ---- Texts ----

bool stillRunning(const RunSummary& run)
{
    return run.outcome == outcomeName(RunOutcome::Running)
           && processRunsStill(run.host, run.process, run.processStarted);
}

std::string runLine(const RunSummary& run)
{
    std::string command = run.info.command;
    if (!run.info.item.empty())
        command += " " + run.info.item;
    std::string outcome = run.outcome;
    if (run.unfinished)
        outcome += " (unfinished)";
    return std::to_string(run.id) + "  " + run.started + "  " + run.info.account + "  " + command + "  "
           + std::to_string(run.valuesChanged) + "  " + outcome;
}

namespace {

std::string settledNote(SettledBy by)
{
    switch (by) {
    case SettledBy::Seen: return {};
    case SettledBy::Transaction: return " (by its transaction)";
    case SettledBy::Value: return " (by value)";
    }
    return {};
}

} // namespace

std::string cellLine(const JournalCell& cell)
{
    const recalc::CellChange& change = cell.change;
    return change.table + " " + change.row.text() + " " + change.column + " "
           + (change.before ? recalc::exactText(*change.before) : std::string("?")) + " -> "
           + recalc::exactText(change.after) + " " + cellStateName(cell.state) + settledNote(cell.settledBy);
}

std::string cellsCsv(const std::vector<JournalCell>& cells)
{
    std::string csv = recalc::csvRecord({"item kind", "item", "table", "row", "column", "before", "after", "state"});
    for (const JournalCell& cell : cells)
        csv += recalc::csvRecord({cell.itemKind, cell.item, cell.change.table, cell.change.row.text(),
                                  cell.change.column, recalc::csvValueText(cell.change.before),
                                  recalc::csvValueText(cell.change.after), cellStateName(cell.state)});
    return csv;
}

} // namespace tallyfix::journal
