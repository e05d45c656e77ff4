/*
 * Checks a finished ConcurrentHistory and returns one line of text for each broken rule it finds.
 * The CellHistory constructor indexes the colleague's writes and the journals' cells by cell id;
 * the checks then compare those indexes with the initial and final databases and append to one
 * shared vector, so their order only sets the order of the report. The index keeps pointers into
 * the history and a reference to it, so the history must outlive the checker and stay unchanged
 * meanwhile. The command exit codes need no index and are read straight from the history.
 */
#include "RuleChecker.h"

#include "JournalChecks.h"
#include "journal/JournalText.h"
#include "recalc/ValueText.h"

#include <optional>
#include <set>

namespace tallyfix::test {

namespace {

// One cell of one journal's run.
struct Entry {
    // These three pointers refer to elements inside the history's own containers, so an Entry is
    // valid only while those vectors and maps are alive and not changed.
    const JournalRecord* journal;
    const journal::RunSummary* run;
    const journal::JournalCell* cell;
    // Empty when the journal recorded no value before. Kept as exactText, like the values in
    // CellTexts, so plain string comparison decides whether two values are the same.
    std::optional<std::string> before;
    std::string after;

    bool written() const { return cell->state == journal::CellState::Written; }
    bool pending() const { return cell->state == journal::CellState::Pending; }
};

std::string where(const Entry& entry)
{
    return "journal " + entry.journal->name + " run " + std::to_string(entry.run->id) + " ("
           + entry.run->info.command + " " + entry.run->info.item + ", " + entry.cell->itemKind + " "
           + entry.cell->item + "): " + cellId(entry.cell->change);
}

std::string valueIn(const CellTexts& cells, const std::string& id)
{
    // A missing cell yields a fixed text instead of an exception, so it differs from any ordinary
    // value in the comparisons and still reads well in a report line.
    const auto found = cells.find(id);
    return found == cells.end() ? std::string("(no such cell)") : found->second;
}

// What the history holds per cell, gathered once.
class CellHistory {
public:
    explicit CellHistory(const ConcurrentHistory& history) : m_history(history)
    {
        for (size_t i = 0; i < history.colleague.size(); ++i) {
            const ColleagueWrite& write = history.colleague[i];
            m_colleagueValues[write.cell].insert(write.value);
            // A later write replaces the index, so the colleague's last commit to the cell
            // remains: writes to A, B, A leave A at index 2, which lostUpdates reports as commit
            // 3.
            m_lastColleague[write.cell] = i;
        }
        // The at() call below throws when a run has no entry in record.cells, so a run without
        // cells still needs an empty list there.
        for (const JournalRecord& record : history.journals)
            for (const journal::RunSummary& run : record.runs)
                for (const journal::JournalCell& cell : record.cells.at(run.id)) {
                    Entry entry{&record, &run, &cell, {}, recalc::exactText(cell.change.after)};
                    if (cell.change.before)
                        entry.before = recalc::exactText(*cell.change.before);
                    m_entries[cellId(cell.change)].push_back(entry);
                }
    }

    // 1: the colleague's last value of each cell it wrote is still there, or
    // a journal says it overwrote (or may have overwritten) exactly that value.
    void lostUpdates(std::vector<std::string>& found) const
    {
        for (const auto& [id, index] : m_lastColleague) {
            const std::string& value = m_history.colleague[index].value;
            const std::string now = valueIn(m_history.final, id);
            // A pending entry counts too, because its write may have reached the database. An
            // entry with no value before never matches: an empty optional is unequal to any
            // string.
            const bool recorded =
                anyEntry(id, [&](const Entry& e) { return (e.written() || e.pending()) && e.before == value; });
            if (now == value || recorded)
                continue;
            found.push_back("lost update: " + id + " = " + value + " committed by the colleague (commit "
                            + std::to_string(index + 1) + ") is gone, the database holds " + now
                            + ", and no journal records " + value + " as the value before a write");
        }
    }

    // 2: a written cell's value before is one the cell really held.
    void unknownBefores(std::vector<std::string>& found) const
    {
        for (const auto& [id, entries] : m_entries)
            for (const Entry& entry : entries) {
                if (!entry.written())
                    continue;
                if (!entry.before) {
                    found.push_back(where(entry) + " is written with no value before");
                    // Leaving here keeps the code below from dereferencing an empty optional.
                    continue;
                }
                if (!held(id, *entry.before))
                    found.push_back(where(entry) + " claims it overwrote " + *entry.before
                                    + ", a value this cell never held (at the start: "
                                    + valueIn(m_history.initial, id) + ")");
            }
    }

    // 3: a written value after is still there or someone overwrote it; a
    // value after marked not written that no one else could have stored is
    // not in the database.
    void falseClaims(std::vector<std::string>& found) const
    {
        for (const auto& [id, entries] : m_entries)
            for (const Entry& entry : entries) {
                const std::string now = valueIn(m_history.final, id);
                // The history gives no order between the colleague's commits and the journals, so
                // one colleague write to this cell, at any time, is enough to explain a different
                // final value.
                const bool colleagueWrote = m_colleagueValues.contains(id);
                if (entry.written()) {
                    // The pointer comparison leaves the entry itself out; otherwise one whose
                    // before equals its after would excuse itself. Example: this entry wrote 5 and
                    // the database holds 7; another written entry with 5 as its value before
                    // explains that.
                    const bool overwritten = colleagueWrote || anyEntry(id, [&](const Entry& e) {
                        return e.cell != entry.cell && e.written() && e.before == entry.after;
                    });
                    if (now != entry.after && !overwritten)
                        found.push_back(where(entry) + " claims it wrote " + entry.after + ", but the database holds "
                                        + now + " and no one wrote this cell after it");
                } else if (entry.cell->state == journal::CellState::NotWritten) {
                    const bool storedByAnother = colleagueWrote || anyEntry(id, [&](const Entry& e) {
                        return e.cell != entry.cell && e.written() && e.after == entry.after;
                    });
                    // Finding the value proves a store only if it was not there already. With 3 at
                    // the start, 8 as the unwritten value after and 8 in the final database, the
                    // entry is reported unless another writer explains it; had the cell started at
                    // 8, it is not.
                    if (now == entry.after && entry.before != entry.after && !storedByAnother
                        && valueIn(m_history.initial, id) != entry.after)
                        found.push_back(where(entry) + " is marked not written, yet the database holds its value after "
                                        + entry.after + ", which no one else stored");
                }
            }
    }

    // 4: every run ended; an undo puts back what the run it undoes found
    // there. (Cells an item that failed part-way left pending wait for the
    // next command to settle them: they count as maybe written.)
    void unsettledRunsAndUndos(std::vector<std::string>& found) const
    {
        for (const JournalRecord& record : m_history.journals)
            for (const journal::RunSummary& run : record.runs) {
                const std::string name = "journal " + record.name + " run " + std::to_string(run.id) + " ("
                                         + run.info.command + " " + run.info.item + ")";
                if (run.outcome == journal::outcomeName(journal::RunOutcome::Running))
                    found.push_back(name + " is still running after every process ended");
                for (const journal::JournalCell& cell : record.cells.at(run.id)) {
                    if (!m_history.initial.contains(cellId(cell.change)))
                        found.push_back(name + ": " + cellId(cell.change) + " names no cell of the database");
                }
                // Zero marks a run that undoes nothing.
                if (run.info.undoes)
                    undoPutsBack(record, run, name, found);
            }
    }

private:
    template <typename Test>
    bool anyEntry(const std::string& id, Test test) const
    {
        // Stops at the first entry that passes the test; a cell that no journal mentions gives
        // false.
        const auto entries = m_entries.find(id);
        if (entries == m_entries.end())
            return false;
        for (const Entry& entry : entries->second)
            if (test(entry))
                return true;
        return false;
    }

    bool held(const std::string& id, const std::string& value) const
    {
        if (valueIn(m_history.initial, id) == value)
            return true;
        if (const auto values = m_colleagueValues.find(id); values != m_colleagueValues.end() && values->second.contains(value))
            return true;
        // A pending value after counts as held, since it may have been stored for a while and then
        // overwritten.
        return anyEntry(id, [&](const Entry& e) { return (e.written() || e.pending()) && e.after == value; });
    }

    void undoPutsBack(const JournalRecord& record, const journal::RunSummary& undo, const std::string& name,
                      std::vector<std::string>& found) const
    {
        const auto undone = record.cells.find(undo.info.undoes);
        if (undone == record.cells.end()) {
            found.push_back(name + " undoes run " + std::to_string(undo.info.undoes) + ", which the journal lacks");
            return;
        }
        // The value before the undone run's first write of each cell.
        std::map<std::string, std::string> firstBefore;
        // try_emplace keeps the first value it is given, so the order of the journal's cells
        // matters: writes 1 to 2 and then 2 to 3 on one cell leave 1, the value the undo has to
        // restore.
        for (const journal::JournalCell& cell : undone->second)
            if (cell.state == journal::CellState::Written && cell.change.before)
                firstBefore.try_emplace(cellId(cell.change), recalc::exactText(*cell.change.before));
        // Only cells the undo wrote are compared. A cell the undone run wrote and the undo left
        // alone is not reported here.
        for (const journal::JournalCell& cell : record.cells.at(undo.id)) {
            if (cell.state != journal::CellState::Written)
                continue;
            const std::string id = cellId(cell.change);
            const auto before = firstBefore.find(id);
            const std::string after = recalc::exactText(cell.change.after);
            if (before == firstBefore.end())
                found.push_back(name + ": " + id + " put back to " + after + ", a cell run "
                                + std::to_string(undo.info.undoes) + " never wrote");
            else if (before->second != after)
                found.push_back(name + ": " + id + " put back to " + after + ", but run "
                                + std::to_string(undo.info.undoes) + " found " + before->second + " there");
        }
    }

    const ConcurrentHistory& m_history;
    std::map<std::string, std::set<std::string>> m_colleagueValues;
    std::map<std::string, size_t> m_lastColleague;
    std::map<std::string, std::vector<Entry>> m_entries;
};

void exitCodes(const ConcurrentHistory& history, std::vector<std::string>& found)
{
    for (const CommandRecord& command : history.commands) {
        // Exit codes 0 and 1 are accepted as normal endings. Any other is reported, including the
        // -1 a CommandRecord starts with when no exit code was stored.
        if (command.exitCode == 0 || command.exitCode == 1)
            continue;
        found.push_back("operator " + command.actor + ": tallyfix-batch " + command.command + " ended with exit code "
                        + std::to_string(command.exitCode) + ": " + command.output);
    }
}

} // namespace

std::vector<std::string> ruleViolations(const ConcurrentHistory& history)
{
    std::vector<std::string> found;
    const CellHistory cells(history);
    cells.lostUpdates(found);
    cells.unknownBefores(found);
    cells.falseClaims(found);
    cells.unsettledRunsAndUndos(found);
    exitCodes(history, found);
    return found;
}

} // namespace tallyfix::test
