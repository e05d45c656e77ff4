// The recorder: what a command tells the journal while it runs, from the
// run's start to its end, written so that an item's cells are durable as
// pending before the item's first database write.
#include "journal/Journal.h"

#include "data/Tables.h"
#include "journal/JournalSql.h"
#include "journal/JournalText.h"
#include "journal/Platform.h"

#include <algorithm>
#include <utility>

namespace tallyfix::journal {

namespace {

using recalc::kindName;

// A payment line's bill and line number may repeat across receiving bills:
// the journal's key of a line also holds the receiving bill it belongs to.
recalc::RowKey journalKey(const recalc::CellChange& cell, const std::string& kind, const std::string& item)
{
    recalc::RowKey key = cell.row;
    namespace PS = tables::PAY_SUB;
    if (cell.table == PS::Table && kind == "bill")
        key.columns.emplace_back(PS::TRAN_BILLID, FieldValue(item));
    return key;
}

// The supplier's advance is summed by the server, in its own order.
bool computedByServer(const recalc::CellChange& cell)
{
    namespace PR = tables::PROVIDER;
    return cell.table == PR::Table && cell.column == PR::ADVPAY;
}

// The cells a plan writes without reading them unless asked to (the
// supplier's advance, the receiving bill's balance); every other cell's plan
// reads it.
bool mayBeLeftUnread(const recalc::CellChange& cell)
{
    namespace IM = tables::INSTORAGE_MASTER;
    return computedByServer(cell) || (cell.table == IM::Table && cell.column == IM::SURPLUS);
}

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
    m_applying = Applying{};
    m_retrying = false;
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
    // The run's end waits for no disk: its items' entries are durable already,
    // and a power cut that loses the end leaves the run as one interrupted.
    setSynchronous(false);
    if (!m_unmarked.empty())
        withMarks([] {});
    SqliteStatement update = m_db.prepare(
        "UPDATE runs SET outcome = ?, message = ?, ended = strftime('%Y-%m-%d %H:%M:%fZ', 'now') "
        "WHERE id = ?");
    update.bindText(1, outcomeName(outcome)).bindText(2, message).bindInt(3, m_run);
    update.run();
    m_run = 0;
    // What the run knew of its cells goes with it: the journal of the window
    // lives on between commands.
    m_written.clear();
    m_sumCells.clear();
    m_storedSums.clear();
    m_listed.clear();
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

void Journal::itemApplying(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan)
{
    Listed& listed = m_listed[kind];
    const size_t listNext = listed.next;
    // A retried item is recorded afresh, unless planned ahead again.
    if (!std::exchange(m_retrying, false) && takeAhead(kind, key, plan)) {
        m_applying = Applying{m_item, kind, listed.next != listNext, listNext};
        return;
    }
    const int64_t position = findPosition(kind, key);
    recordApplying(kindName(kind), key, plan, position);
    m_applying = Applying{m_item, kind, position >= 0, listNext};
}

// The failed attempt wrote nothing: its cells go, and a listed item is back
// to "listed" where the list stood before it, so that the next attempt takes
// its place in the list.
void Journal::itemRetrying(recalc::ItemKind, const std::string&)
{
    const Applying attempt = std::exchange(m_applying, Applying{});
    if (!attempt.item)
        return;
    setSynchronous(false);
    withMarks([&] {
        m_db.prepare("DELETE FROM cells WHERE item = ?").bindInt(1, attempt.item).run();
        if (attempt.listed)
            m_db.prepare("UPDATE items SET state = 'listed', write_transaction = NULL WHERE id = ?")
                .bindInt(1, attempt.item)
                .run();
        else
            m_db.prepare("DELETE FROM items WHERE id = ?").bindInt(1, attempt.item).run();
    });
    m_sumCells.erase(attempt.item);
    m_listed[attempt.kind].next = attempt.listNext;
    m_retrying = true;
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
    for (const recalc::CellChange& cell : plan.cells)
        noteWritten(cell);
}

// The item keeps its id and its place: the part's cells follow the cells
// recorded before, as one plan's would.
void Journal::itemContinuing(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& part)
{
    ItemRecord record = prepareRecord(kindName(kind), key, part, -1);
    record.id = m_item;
    setSynchronous(record.changesAValue());
    withMarks([&] { insertCells(record); });
    for (const recalc::CellChange& cell : part.cells)
        noteWritten(cell);
}

// Several items' entries in one transaction, so one wait for the disk makes
// them all durable; each is then taken in turn by itemApplying. An item's
// values after are the values before of the items after it.
void Journal::itemsPlanned(const std::vector<recalc::PlannedItem>& items)
{
    m_retrying = false;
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
        for (const recalc::CellChange& cell : item.plan->cells) {
            if (!mayBeLeftUnread(cell))
                continue;
            const std::string id = knownId(cell);
            const auto written = m_written.find(id);
            entry.replacedWritten.emplace_back(
                id, written == m_written.end() ? std::nullopt : std::optional<FieldValue>(written->second));
            noteWritten(cell);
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

std::optional<FieldValue> Journal::ItemRecord::before(size_t cell) const
{
    if ((*cells)[cell].before)
        return (*cells)[cell].before;
    const auto fromRun = beforeFromRun.find(cell);
    return fromRun == beforeFromRun.end() ? std::nullopt : std::optional<FieldValue>(fromRun->second);
}

bool Journal::ItemRecord::changesAValue() const
{
    for (size_t i = 0; i < cells->size(); ++i) {
        const std::optional<FieldValue> value = before(i);
        if (!value || !(*value == (*cells)[i].after))
            return true;
    }
    return false;
}

// The item's cells with their values before.
Journal::ItemRecord Journal::prepareRecord(const std::string& kind, const std::string& key,
                                           const recalc::ChangeSet& plan, int64_t position)
{
    ItemRecord record;
    record.kind = kind;
    record.key = key;
    record.position = position;
    record.cells = &plan.cells;
    record.beforeFromRun = valuesBeforeFromRun(plan.cells);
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
    insertCells(record);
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
void Journal::insertCells(const ItemRecord& record)
{
    const std::vector<recalc::CellChange>& cells = *record.cells;
    const std::string& kind = record.kind;
    const int64_t item = record.id;
    SqliteStatement& insert = m_db.cached(
        "INSERT INTO cells (item, table_name, key1_column, key1, key2_column, key2, key3_column, key3, "
        "column_name, before_known, before, after, exact, state) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')");
    for (size_t c = 0; c < cells.size(); ++c) {
        const recalc::CellChange& cell = cells[c];
        const recalc::RowKey key = journalKey(cell, kind, record.key);
        if (key.columns.empty() || key.columns.size() > 3)
            throw EJournalError("The change journal cannot record the row key " + key.text());
        insert.bindInt(1, item).bindText(2, cell.table);
        for (size_t i = 0; i < key.columns.size(); ++i)
            insert.bindText(3 + 2 * int(i), key.columns[i].first).bind(4 + 2 * int(i), key.columns[i].second);
        // An undo writes the value itself; a recalculation has the server sum it.
        const bool serverSum = kind != "undo" && computedByServer(cell);
        const std::optional<FieldValue> before = record.before(c);
        insert.bindText(9, cell.column).bindInt(10, before ? 1 : 0);
        insert.bind(11, before.value_or(FieldValue())).bind(12, cell.after);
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

// The values before of the cells the plan left unread, as this run last
// wrote them. The journal reads no database: a cell the plan left unread
// that this run has not written has its value before recorded as unknown.
std::map<size_t, FieldValue> Journal::valuesBeforeFromRun(const std::vector<recalc::CellChange>& planned) const
{
    std::map<size_t, FieldValue> values;
    for (size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].before || !mayBeLeftUnread(planned[i]))
            continue;
        if (const auto written = m_written.find(knownId(planned[i])); written != m_written.end())
            values.emplace(i, written->second);
    }
    return values;
}

// Only the cells a plan may leave unread are remembered: every other one
// comes with the value its plan read.
void Journal::noteWritten(const recalc::CellChange& cell)
{
    if (mayBeLeftUnread(cell))
        m_written[knownId(cell)] = cell.after;
}

} // namespace tallyfix::journal
