/*
 * Turns the journal's enumerators, runs and cells into fixed names, printed lines and CSV records.
 * The printed line and the CSV both take a cell's state from cellStateName, so it reads alike in
 * both; only the printed line adds how the cell was settled. stateFrom reads the same state names
 * back and takes an unknown one for pending, so the two must change together.
 */
#include "journal/JournalText.h"

#include "recalc/Csv.h"
#include "recalc/ValueText.h"

namespace tallyfix::journal {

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

std::string runLine(const RunSummary& run)
{
    std::string command = run.info.command;
    // Command "x" with item "7" prints as "x 7"; without an item no stray blank is left.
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
    // Seen adds nothing, so a note marks only a state that was decided by settling.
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
    // A value before that is absent prints as "?".
    const recalc::CellChange& change = cell.change;
    return change.table + " " + change.row.text() + " " + change.column + " "
           + (change.before ? recalc::exactText(*change.before) : std::string("?")) + " -> "
           + recalc::exactText(change.after) + " " + cellStateName(cell.state) + settledNote(cell.settledBy);
}

std::string cellsCsv(const std::vector<JournalCell>& cells)
{
    // The header's names must keep the order of the fields in the records below; without cells the
    // header stands alone.
    std::string csv = recalc::csvRecord({"item kind", "item", "table", "row", "column", "before", "after", "state"});
    for (const JournalCell& cell : cells)
        csv += recalc::csvRecord({cell.itemKind, cell.item, cell.change.table, cell.change.row.text(),
                                  cell.change.column, recalc::csvValueText(cell.change.before),
                                  recalc::csvValueText(cell.change.after), cellStateName(cell.state)});
    return csv;
}

} // namespace tallyfix::journal
