#pragma once
// What the journal tests share: the cells the commands write, read by their
// row keys, and the check that a run's journal agrees with the database;
// another user holding a supplier, and data where an "Auto" is stopped.

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "support/HeldRows.h"

#include <map>
#include <string>
#include <vector>

namespace tallyfix::test {

// "TABLE KEY COLUMN" -> value, for every cell a command may write.
using CellValues = std::map<std::string, FieldValue>;
CellValues writableCells(TSQLConnection& connection);
std::string cellId(const recalc::CellChange& change);

// The cells that differ between two readings.
std::vector<std::string> changedCells(const CellValues& before, const CellValues& after);

// Every cell that differs between `before` and `now` has a written entry in
// `cells`, whose last value after is the one held now and whose first value
// before is the one held before; no written entry claims a value the
// database does not hold, and none settled as not written holds its value.
void expectJournalAgrees(const std::vector<journal::JournalCell>& cells, const CellValues& before,
                         const CellValues& now);

// Another user's open transaction that has updated a supplier's row: the
// window's advance statement for that supplier waits until it is let go.
HeldRows heldSupplier(const std::string& folder, const std::string& supplier);

// S1's bill R1 comes first, then R2 without a supplier; R3's supplier S2
// comes after it when `supplierAfter`.
std::string stoppingData(bool supplierAfter);

} // namespace tallyfix::test
