// The store: the journal file's schema and its versions, the file opened
// privately where the settings say, and the runs and their cells as read.
#include "journal/Journal.h"

#include "journal/JournalSql.h"
#include "journal/JournalText.h"
#include "journal/Platform.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tallyfix::journal {

namespace {

// The schema this program writes; a file of a higher version is refused.
// Version 2 added who runs a run (its machine and its process's start) and
// the address of its database; version 3 an item's database transaction and
// how a cell's state was settled; version 4 an index of the run each resume
// finishes.
constexpr int64_t kSchemaVersion = 4;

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
CREATE INDEX runs_resumes ON runs (resumes);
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

// Version 4: whether a run is unfinished asks whether a later run resumes
// it; the history asks it of every run it lists, which without this index
// reads every run for each.
const char* const kVersion4 = R"sql(
CREATE INDEX IF NOT EXISTS runs_resumes ON runs (resumes);
)sql";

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

bool sameDatabase(const RunInfo& run, const RunInfo& who)
{
    if (!run.address.empty() && !who.address.empty())
        return run.address == who.address;
    return run.database == who.database;
}

} // namespace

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
        if (found >= 1 && found <= 3)
            m_db.exec(kVersion4);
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

// ---- Reading ----

namespace {

// Whether a run of `runs` is unfinished (RunSummary::unfinished).
#define TALLYFIX_RUN_UNFINISHED                                                                         \
    "listed AND NOT EXISTS (SELECT 1 FROM runs AS later WHERE later.resumes = runs.id AND later.listed) " \
    "  AND EXISTS (SELECT 1 FROM items WHERE items.run = runs.id AND items.state <> 'done' AND items.key <> '')"

const char* const kRunColumns =
    "SELECT id, started, COALESCE(ended, ''), program, command, item, database_name, account, "
    "COALESCE(undoes, 0), COALESCE(resumes, 0), outcome, COALESCE(message, ''), "
    "(SELECT COUNT(*) FROM cells JOIN items ON items.id = cells.item WHERE items.run = runs.id "
    "  AND cells.state = 'written' AND NOT (cells.before_known AND cells.before IS cells.after)), "
    TALLYFIX_RUN_UNFINISHED ", "
    "COALESCE(host, ''), process, COALESCE(process_started, ''), COALESCE(database_address, '') "
    "FROM runs";

const char* const kRunUnfinished = "SELECT " TALLYFIX_RUN_UNFINISHED " FROM runs WHERE id = ?";
#undef TALLYFIX_RUN_UNFINISHED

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

// Without counting the run's cells, which a large run has many of.
std::optional<bool> Journal::isUnfinished(int64_t id)
{
    SqliteStatement select = m_db.prepare(kRunUnfinished);
    select.bindInt(1, id);
    if (!select.step())
        return std::nullopt;
    return select.integer(0) != 0;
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

namespace {

const char* const kCellColumns =
    "SELECT items.kind, items.key, table_name, column_name, before_known, before, after, cells.state, "
    "exact, key1_column, key1, key2_column, key2, key3_column, key3, COALESCE(settled, '') ";

// The runs a RunQuery finds (?1 database, ?2 address, ?3 command, ?4
// outcome). The texts are written and bound as bytes, so both sides are
// compared as text.
std::string queriedRuns()
{
    return std::string(" WHERE ") + kSameDatabase
           + " AND (length(?3) = 0 OR lower(CAST(runs.command AS TEXT)) = lower(CAST(?3 AS TEXT))) "
             "AND (length(?4) = 0 OR CAST(runs.outcome AS TEXT) = CAST(?4 AS TEXT))";
}

void bindQuery(SqliteStatement& select, const RunQuery& query)
{
    select.bindText(1, query.database);
    select.bindText(2, query.address);
    select.bindText(3, query.command);
    select.bindText(4, query.outcome);
}

// The sort columns of a cell order, the order written breaking ties.
std::string orderBy(CellSort sort)
{
    const char* const direction = sort.descending ? " DESC" : "";
    const auto by = [&](std::initializer_list<const char*> columns) {
        std::string text = " ORDER BY ";
        for (const char* column : columns)
            text += std::string(column) + direction + ", ";
        return text + "cells.id" + direction;
    };
    switch (sort.order) {
    case CellOrder::Written: break;
    case CellOrder::Table: return by({"table_name"});
    case CellOrder::Row: return by({"table_name", "key1", "key2", "key3"});
    case CellOrder::Column: return by({"column_name"});
    case CellOrder::State: return by({"cells.state"});
    }
    return by({});
}

} // namespace

JournalCell Journal::cellFrom(const SqliteStatement& select)
{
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
    return cell;
}

std::vector<JournalCell> Journal::cells(int64_t run)
{
    SqliteStatement select = m_db.prepare(
        std::string(kCellColumns) + "FROM cells JOIN items ON items.id = cells.item WHERE items.run = ? ORDER BY cells.id");
    select.bindInt(1, run);
    std::vector<JournalCell> cells;
    while (select.step())
        cells.push_back(cellFrom(select));
    return cells;
}

int64_t Journal::runCount(const RunQuery& query)
{
    SqliteStatement select = m_db.prepare("SELECT COUNT(*) FROM runs" + queriedRuns());
    bindQuery(select, query);
    return select.step() ? select.integer(0) : 0;
}

// Newest first along the runs' own key: an offset skips index entries only.
std::vector<RunSummary> Journal::runPage(const RunQuery& query, int64_t offset, int64_t limit)
{
    SqliteStatement select = m_db.prepare(std::string(kRunColumns) + queriedRuns()
                                          + " ORDER BY runs.id DESC LIMIT ?5 OFFSET ?6");
    bindQuery(select, query);
    select.bindInt(5, limit);
    select.bindInt(6, offset);
    std::vector<RunSummary> runs;
    while (select.step())
        runs.push_back(summaryFrom(select));
    return runs;
}

int64_t Journal::cellCount(int64_t run)
{
    SqliteStatement select = m_db.prepare(
        "SELECT COUNT(*) FROM items JOIN cells ON cells.item = items.id WHERE items.run = ?");
    select.bindInt(1, run);
    return select.step() ? select.integer(0) : 0;
}

namespace {

// A run's cells in the order written lie between its first and last cell's
// ids; when nothing of another run lies between, the n-th cell's id is the
// first's plus n.
struct CellSpan {
    int64_t first = 0;
    int64_t last = 0;
    int64_t count = 0;
    bool contiguous() const noexcept { return count > 0 && last - first + 1 == count; }
};

} // namespace

// In the order written, a page is a range of the cells' own key: found
// directly when the run's cells are contiguous, else walked from the run's
// first cell (an offset then costs the cells it skips). Each item's first
// and last cell are index seeks, so finding the span costs the run's items,
// its count the run's index entries. Another order sorts the run's cells
// for each page.
std::vector<JournalCell> Journal::cellPage(int64_t run, CellSort sort, int64_t offset, int64_t limit)
{
    if (sort.order != CellOrder::Written)
        return readCells(std::string(kCellColumns) + "FROM items JOIN cells ON cells.item = items.id "
                         "WHERE items.run = ?1" + orderBy(sort) + " LIMIT ?2 OFFSET ?3",
                         {run, limit, offset});
    SqliteStatement spanQuery = m_db.prepare(
        "SELECT MIN((SELECT MIN(id) FROM cells WHERE cells.item = items.id)), "
        "MAX((SELECT MAX(id) FROM cells WHERE cells.item = items.id)), "
        "(SELECT COUNT(*) FROM items AS i JOIN cells AS c ON c.item = i.id WHERE i.run = ?1) "
        "FROM items WHERE run = ?1");
    spanQuery.bindInt(1, run);
    if (!spanQuery.step() || spanQuery.isNull(0))
        return {};
    const CellSpan span{spanQuery.integer(0), spanQuery.integer(1), spanQuery.integer(2)};
    const std::string columns = std::string(kCellColumns) + "FROM cells CROSS JOIN items ON items.id = cells.item ";
    if (span.contiguous()) {
        const int64_t from = sort.descending ? span.last - offset - limit + 1 : span.first + offset;
        return readCells(columns + "WHERE cells.id BETWEEN ?2 AND ?3 AND items.run = ?1" + orderBy(sort),
                         {run, std::max(from, span.first), std::min(from + limit - 1, span.last)});
    }
    return readCells(columns + "WHERE cells.id BETWEEN ?2 AND ?3 AND items.run = ?1" + orderBy(sort)
                     + " LIMIT ?4 OFFSET ?5",
                     {run, span.first, span.last, limit, offset});
}

std::vector<JournalCell> Journal::readCells(const std::string& sql, std::initializer_list<int64_t> parameters)
{
    SqliteStatement select = m_db.prepare(sql);
    int index = 0;
    for (const int64_t parameter : parameters)
        select.bindInt(++index, parameter);
    std::vector<JournalCell> cells;
    while (select.step())
        cells.push_back(cellFrom(select));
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

bool stillRunning(const RunSummary& run)
{
    return run.outcome == outcomeName(RunOutcome::Running)
           && processRunsStill(run.host, run.process, run.processStarted);
}

} // namespace tallyfix::journal
