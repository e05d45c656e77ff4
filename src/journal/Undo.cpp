#include "journal/Undo.h"

#include "data/SQLConnection.h"
#include "journal/DatabaseCells.h"

#include <map>
#include <tuple>

namespace tallyfix::journal {

namespace {

// A cell the run changed: its value before the run's first write of it and
// after the last.
struct NetChange {
    recalc::CellChange change;
    size_t order = 0;
};

using CellId = std::tuple<std::string, std::string, std::string>;

std::vector<recalc::CellChange> netChanges(const std::vector<JournalCell>& cells)
{
    std::map<CellId, NetChange> byCell;
    for (const JournalCell& cell : cells) {
        if (cell.state != CellState::Written)
            continue;
        const CellId id{cell.change.table, cell.change.row.text(), cell.change.column};
        auto [found, added] = byCell.try_emplace(id, NetChange{cell.change, byCell.size()});
        if (!added)
            found->second.change.after = cell.change.after;
    }
    std::vector<recalc::CellChange> changes(byCell.size());
    for (auto& [id, net] : byCell)
        changes[net.order] = std::move(net.change);
    std::erase_if(changes, [](const recalc::CellChange& c) { return !c.before || *c.before == c.after; });
    return changes;
}

std::string cellName(const recalc::CellChange& change)
{
    return change.table + " " + change.row.text() + " " + change.column;
}

std::string storedText(const std::optional<FieldValue>& stored)
{
    return stored ? exactText(*stored) : std::string("(row gone)");
}

} // namespace

UndoResult undoRun(Journal& journal, DatabaseCells& cells, int64_t run, const RunInfo& who, bool dryRun)
{
    // Cells an interrupted run left pending count once settled.
    journal.setDatabaseCells(&cells);
    journal.settle(who.database, who.address);
    journal.runToUndoOrResume(run, who, "undone");

    // The undo's own change set: from what the run wrote back to what was there.
    recalc::ChangeSet plan;
    UndoResult result;
    TSQLConnection& connection = cells.connection();
    TransactionGuard transaction(connection, connection.IsolationSetting());
    for (const recalc::CellChange& change : netChanges(journal.cells(run))) {
        const std::optional<FieldValue> stored = cells.read(change.table, change.row, change.column);
        if (!stored || *stored != change.after) {
            result.left.push_back("changed since the run: " + cellName(change) + " now " + storedText(stored)
                                  + ", run wrote " + exactText(change.after));
            continue;
        }
        plan.cells.push_back({change.table, change.row, change.column, change.after, *change.before});
        result.restored.push_back(cellName(change) + " back to " + exactText(*change.before));
    }
    if (dryRun)
        return result; // the guard rolls the reading transaction back

    RunInfo info = who;
    info.command = "undo";
    info.item = std::to_string(run);
    info.undoes = run;
    result.undoRun = journal.beginRun(info);
    const std::string item = "run " + std::to_string(run);
    try {
        journal.recordApplying("undo", item, plan);
        try {
            for (const recalc::CellChange& change : plan.cells)
                cells.write(change.table, change.row, change.column, change.after);
            transaction.commit();
        } catch (...) {
            journal.recordApplied(std::current_exception());
            throw;
        }
        journal.recordApplied(nullptr);
    } catch (const std::exception& error) {
        journal.endRun(RunOutcome::Failed, error.what());
        throw;
    }
    journal.endRun(RunOutcome::Done);
    return result;
}

} // namespace tallyfix::journal
