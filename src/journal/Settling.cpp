/*
 * Decides whether cells left pending reached the database, and records the verdicts in the
 * journal. settle keeps a fixed order: pendingSettlement lists the dead runs and pending cells,
 * the database is read for each cell, settleCells judges from those values alone, and
 * recordSettlement writes everything in one transaction. The journal may change between the
 * reading and the writing, so the updates check again that a run is still running and an item or
 * cell still pending.
 */
#include "journal/Settling.h"

#include "journal/DatabaseCells.h"
#include "journal/JournalSql.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tallyfix::journal {

namespace {

// Whether the database holds the value a cell was to get. A sum of the
// server's may differ from ours in the last bits only.
bool holds(const std::optional<FieldValue>& stored, const FieldValue& after, bool exact)
{
    if (!stored)
        return false;
    // An exact value must match outright; only an inexact one goes on to the tolerance.
    if (*stored == after || exact)
        return *stored == after;
    if (!stored->isNumber() || !after.isNumber())
        return false;
    const double a = stored->toDouble();
    const double b = after.toDouble();
    // The margin is relative above 1 and fixed below it: about 0.0000012 for 1200.5, and
    // 0.000000001 for 0.02.
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

} // namespace

std::vector<SettledCell> settleCells(const std::vector<SettlingCell>& pending)
{
    // A pass of its own, because one row still carrying the item's transaction settles all the
    // item's cells, also those listed before it. Transaction 0 stands for none recorded and proves
    // nothing.
    std::set<int64_t> committed;
    for (const SettlingCell& cell : pending)
        if (cell.transaction && cell.stored && cell.stored->transaction == cell.transaction)
            committed.insert(cell.item);
    std::vector<SettledCell> settled;
    settled.reserve(pending.size());
    for (const SettlingCell& cell : pending) {
        const std::optional<FieldValue> stored =
            cell.stored ? std::optional<FieldValue>(cell.stored->value) : std::nullopt;
        const bool holdsAfter = holds(stored, cell.change.after, cell.exact);
        // Starts from the value test. A cell the database no longer has holds nothing, so it comes
        // out not written unless the transaction decides otherwise.
        SettledCell decided{cell.id, holdsAfter, SettledBy::Value, cell.change.after, false};
        // Say an item wrote A and B in transaction 500, and 510 later overwrote B's row. A still
        // carries 500, so B counts as written too, although its value no longer matches.
        if (committed.count(cell.item)) {
            decided.written = true;
            decided.by = SettledBy::Transaction;
        }
        // The stored value replaces the computed one only when they match; a value changed since
        // by someone else must not be recorded as this run's.
        if (decided.written && holdsAfter) {
            decided.after = *stored;
            decided.asStored = true;
        }
        settled.push_back(std::move(decided));
    }
    return settled;
}

size_t settle(Journal& journal, DatabaseCells& cells, const std::string& database, const std::string& address)
{
    Settlement settlement = journal.pendingSettlement(database, address);
    for (SettlingCell& cell : settlement.cells) {
        const std::optional<DatabaseCells::Versioned> stored =
            cells.readVersioned(cell.change.table, cell.change.row, cell.change.column);
        if (stored)
            cell.stored = SettlingCell::Stored{stored->value, stored->transaction};
    }
    // Called even without pending cells, so that dead runs are still marked interrupted.
    return journal.recordSettlement(settlement.deadRuns, settleCells(settlement.cells));
}

// ---- Settling's journal side: read and written in the journal only ----

Settlement Journal::pendingSettlement(const std::string& database, const std::string& address)
{
    // Runs of this database whose program is gone while they ran.
    SqliteStatement runs = m_db.prepare(
        "SELECT id, process, COALESCE(host, ''), COALESCE(process_started, '') FROM runs "
        "WHERE outcome = 'running' AND " + std::string(kSameDatabase));
    runs.bindText(1, database).bindText(2, address);
    Settlement settlement;
    std::vector<int64_t>& dead = settlement.deadRuns;
    // The run in m_run is left out, so it is never listed as dead here.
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
        // A run still marked running takes part only if it was found dead above; a live one may
        // yet decide its own cells.
        if (select.text(14) == "running" && std::find(dead.begin(), dead.end(), run) == dead.end())
            continue;
        SettlingCell& cell = settlement.cells.emplace_back();
        // The numbers follow the select list: key pairs in 7 to 12, the run's id and outcome in 13
        // and 14. Reordering the list means renumbering here.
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
        // run() clears the bindings, so the id is bound afresh each time. Items already past
        // pending keep their state.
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
            // 1 marks the value as exact, since it is now the one the database stored; 0 leaves
            // the flag as it was.
            update.bindInt(3, cell.asStored ? 1 : 0);
            update.bindText(4, cell.by == SettledBy::Transaction ? "transaction" : "value");
            update.bindInt(5, cell.id).run();
        }
    });
    return settled.size();
}

} // namespace tallyfix::journal
