#include "journal/Undo.h"

#include "data/SQLConnection.h"
#include "journal/DatabaseCells.h"
#include "journal/JournalText.h"
#include "journal/Settling.h"
#include "recalc/CommandNames.h"
#include "recalc/ValueText.h"

#include <map>

namespace tallyfix::journal {

namespace {

// Reads that meet a row another user committed after the snapshot began
// start again this often before the undo gives up, changing nothing.
constexpr int kReadAttempts = 3;

std::string cellName(const recalc::CellChange& change)
{
    return change.table + " " + change.row.text() + " " + change.column;
}

std::string storedText(const std::optional<FieldValue>& stored)
{
    return stored ? recalc::exactText(*stored) : std::string("(row gone)");
}

// "supplier S003", "receiving bill IN1", "the undo of run 5".
std::string itemName(const JournalCell& cell)
{
    if (cell.itemKind == recalc::kindName(recalc::ItemKind::Supplier))
        return "supplier " + cell.item;
    if (cell.itemKind == recalc::kindName(recalc::ItemKind::ReceivingBill))
        return "receiving bill " + cell.item;
    return "the " + cell.itemKind + " of " + cell.item;
}

// What is put back together: the cells one item of the run changed, each
// from the value the run wrote to the value before the run's first write.
// Items that changed a common cell are one.
struct UndoItem {
    std::string name;
    std::vector<recalc::CellChange> cells;
};

// Items joined through the cells they share (a small union-find by label).
class ItemLabels {
public:
    std::string root(std::string label)
    {
        while (true) {
            const auto up = m_parent.try_emplace(label, label).first;
            if (up->second == label)
                return label;
            label = up->second;
        }
    }
    void join(const std::string& a, const std::string& b)
    {
        const std::string rootA = root(a), rootB = root(b);
        if (rootA != rootB)
            m_parent[rootB] = rootA;
    }

private:
    std::map<std::string, std::string> m_parent;
};

// The run's written cells, net per cell, grouped into the items that are put
// back whole; cells whose net change is none are left out.
std::vector<UndoItem> undoItems(const std::vector<JournalCell>& cells)
{
    struct NetChange {
        recalc::CellChange change;
        std::string label;
        std::string itemName;
    };
    std::map<std::string, size_t> byCell;
    std::vector<NetChange> changes;
    ItemLabels labels;
    for (const JournalCell& cell : cells) {
        if (cell.state != CellState::Written)
            continue;
        const std::string label = cell.itemKind + '\n' + cell.item;
        const auto [found, added] = byCell.try_emplace(cellName(cell.change), changes.size());
        if (added) {
            changes.push_back({cell.change, label, itemName(cell)});
            labels.root(label);
        } else {
            changes[found->second].change.after = cell.change.after;
            labels.join(changes[found->second].label, label);
        }
    }
    std::vector<UndoItem> items;
    std::map<std::string, size_t> itemOfRoot;
    for (NetChange& net : changes) {
        if (!net.change.before || *net.change.before == net.change.after)
            continue;
        const auto [found, added] = itemOfRoot.try_emplace(labels.root(net.label), items.size());
        if (added)
            items.push_back({net.itemName, {}});
        items[found->second].cells.push_back(std::move(net.change));
    }
    return items;
}

// Each cell an earlier undo of the run put back, by name: that undo's run.
std::map<std::string, int64_t> cellsUndoneBefore(Journal& journal, int64_t run)
{
    std::map<std::string, int64_t> undoneBy;
    for (const RunSummary& summary : journal.runs()) {
        if (summary.info.undoes != run || summary.outcome != outcomeName(RunOutcome::Done))
            continue;
        for (const JournalCell& cell : journal.cells(summary.id))
            if (cell.state == CellState::Written)
                undoneBy[cellName(cell.change)] = summary.id;
    }
    return undoneBy;
}

// What the undo will do, as read in its transaction: the cells it writes
// (from the value read to the value before the run) and the lines it prints.
struct UndoReading {
    recalc::ChangeSet plan;
    std::vector<std::string> restored;
    std::vector<std::string> left;
};

// Why a cell of an item that is left is left.
std::string leftLine(const UndoItem& item, const recalc::CellChange& change, const std::optional<FieldValue>& stored,
                     const std::map<std::string, int64_t>& undoneBy)
{
    const std::string name = cellName(change);
    if (stored && *stored == change.after)
        return "left with " + item.name + ": " + name;
    if (const auto undone = undoneBy.find(name); stored && *stored == *change.before && undone != undoneBy.end())
        return "already undone by run " + std::to_string(undone->second) + ": " + name;
    return "changed since the run: " + name + " now " + storedText(stored) + ", run wrote "
           + recalc::exactText(change.after);
}

UndoReading readItems(DatabaseCells& cells, const std::vector<UndoItem>& items,
                      const std::map<std::string, int64_t>& undoneBy, bool lock)
{
    UndoReading reading;
    for (const UndoItem& item : items) {
        std::vector<std::optional<FieldValue>> stored;
        bool whole = true;
        for (const recalc::CellChange& change : item.cells) {
            stored.push_back(cells.read(change.table, change.row, change.column, lock));
            whole = whole && stored.back() && *stored.back() == change.after;
        }
        for (size_t i = 0; i < item.cells.size(); ++i) {
            const recalc::CellChange& change = item.cells[i];
            if (!whole) {
                reading.left.push_back(leftLine(item, change, stored[i], undoneBy));
                continue;
            }
            reading.plan.cells.push_back({change.table, change.row, change.column, stored[i], *change.before});
            reading.restored.push_back(cellName(change) + " back to " + recalc::exactText(*change.before));
        }
    }
    return reading;
}

// The undo's own run: its entry made durable, then the cells written in the
// transaction that read them, committed, and the entry marked.
int64_t writeUndo(Journal& journal, DatabaseCells& cells, TransactionGuard& transaction,
                  const recalc::ChangeSet& plan, int64_t run, const RunInfo& who)
{
    RunInfo info = who;
    info.command = recalc::command::undo;
    info.item = std::to_string(run);
    info.undoes = run;
    const int64_t undoRun = journal.beginRun(info);
    try {
        journal.recordApplying("undo", "run " + std::to_string(run), plan);
        // Before the commit, a failure leaves nothing written; a commit that
        // raises may have committed all the same (its answer was lost), and
        // the rows it wrote then carry its transaction, recorded here first.
        bool committing = false;
        try {
            journal.itemTransaction(cells.transactionNumber());
            for (const recalc::CellChange& change : plan.cells)
                cells.write(change.table, change.row, change.column, change.after);
            committing = true;
            transaction.commit();
        } catch (...) {
            journal.recordApplied(recalc::ApplyOutcome{std::current_exception(), 0, committing, {}});
            throw;
        }
        journal.recordApplied(recalc::ApplyOutcome{});
    } catch (const std::exception& error) {
        journal.endRun(RunOutcome::Failed, error.what());
        throw;
    }
    journal.endRun(RunOutcome::Done);
    return undoRun;
}

bool changedByAnotherUser(const EDatabaseError& error)
{
    return error.errorKind() == DatabaseErrorKind::LockConflict;
}

} // namespace

UndoResult undoRun(Journal& journal, DatabaseCells& cells, int64_t run, const RunInfo& who, bool dryRun,
                   const std::function<void()>& cellsHeld)
{
    // Cells an interrupted run left pending count once settled.
    settle(journal, cells, who.database, who.address);
    journal.runToUndoOrResume(run, who, "undone");

    const std::vector<UndoItem> items = undoItems(journal.cells(run));
    const std::map<std::string, int64_t> undoneBy = cellsUndoneBefore(journal, run);
    TSQLConnection& connection = cells.connection();
    for (int attempt = 1;; ++attempt) {
        // A snapshot: what the reads see is what the writes overwrite.
        TransactionGuard transaction(connection, dbx::RepeatableRead);
        UndoReading reading;
        try {
            reading = readItems(cells, items, undoneBy, !dryRun);
        } catch (const EDatabaseError& error) {
            if (!changedByAnotherUser(error))
                throw;
            if (attempt == kReadAttempts)
                throw EDatabaseError("Other users kept changing the rows of run " + std::to_string(run)
                                         + " during the undo; nothing was put back. " + error.message(),
                                     error.errorKind());
            continue; // the guard rolls back; read again in a new snapshot
        }
        UndoResult result;
        result.restored = std::move(reading.restored);
        result.left = std::move(reading.left);
        if (dryRun)
            return result; // the guard rolls the reading transaction back
        if (cellsHeld)
            cellsHeld();
        result.undoRun = writeUndo(journal, cells, transaction, reading.plan, run, who);
        return result;
    }
}

} // namespace tallyfix::journal
