#include "journal/Settling.h"

#include "journal/DatabaseCells.h"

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
    if (*stored == after || exact)
        return *stored == after;
    if (!stored->isNumber() || !after.isNumber())
        return false;
    const double a = stored->toDouble();
    const double b = after.toDouble();
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

} // namespace

std::vector<SettledCell> settleCells(const std::vector<SettlingCell>& pending)
{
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
        SettledCell decided{cell.id, holdsAfter, SettledBy::Value, cell.change.after, false};
        if (committed.count(cell.item)) {
            decided.written = true;
            decided.by = SettledBy::Transaction;
        }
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
    return journal.recordSettlement(settlement.deadRuns, settleCells(settlement.cells));
}

} // namespace tallyfix::journal
