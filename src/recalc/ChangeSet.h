#pragma once
// What a recalculation will write: every cell, with the value it holds now
// (when the recalculation reads it) and the value it gets. A plan is computed
// without writing anything; applying it issues the statements that store it.

#include "data/FieldValue.h"

#include <cassert>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallyfix::recalc {

// The columns and values that identify one row. Payment lines have no key of
// their own, so theirs is the payment bill and the line number.
struct RowKey {
    std::vector<std::pair<std::string, FieldValue>> columns;

    // "PM1130203003" for a one-column key, "PM1130203003/2" for two.
    std::string text() const;
};

struct CellChange {
    std::string table;
    RowKey row;
    std::string column;
    // The value read when the recalculation reads this cell; nothing when it
    // writes the cell without reading it (the bill's balance, the advance).
    std::optional<FieldValue> before;
    FieldValue after;

    // True when the cell is known to hold its new value already.
    bool unchanged() const { return before && *before == after; }
};

// One planned row's two cells, in the order they are written: a payment
// bill's PRE_PAY and OVER_PAY, or a payment line's SURPLUS and NEW_SURPLUS.
struct RowCells {
    const CellChange& first;
    const CellChange& second;

    // True when both cells are known to hold their new values already.
    bool unchanged() const { return first.unchanged() && second.unchanged(); }
};

// The changes of one item (a supplier or a receiving bill) in the order they
// are written: two cells per row planned (a supplier's payment bills, in bill
// order; a receiving bill's payment lines), then the item's own cell. A plan
// that met an error holds the changes computed before it (whole rows, no own
// cell) and the error; applying it writes those, then raises the error, so
// the database ends as if the error had struck while writing.
//
// A cell is planned only in a row that exists. The item's own row (the
// supplier's PROVIDER row, the receiving bill's INSTORAGE_MASTER row) holds
// its last cell (the advance, the balance); a key without that row has no
// such cell, and one that names no row at all has no cell.
struct ChangeSet {
    std::vector<CellChange> cells;
    std::exception_ptr failure;
    bool ownRowFound = true;
    // False when the key names no row: neither its own nor one that refers
    // to it (a payment bill of the supplier, a payment line of the bill).
    bool keyFound = true;

    bool failed() const noexcept { return failure != nullptr; }
    // The cell of the item's own row; null when the plan failed before it or
    // the row was not found.
    const CellChange* ownCell() const noexcept
    {
        return !failed() && ownRowFound && !cells.empty() ? &cells.back() : nullptr;
    }
    // The cells before the own row's: the bills' or the lines', two each.
    size_t rowCellCount() const noexcept { return cells.size() - (ownCell() ? 1 : 0); }

    // The rows planned (payment bills or payment lines), the own row not
    // counted; a failed plan's are those computed before its error.
    size_t rowCount() const noexcept { return rowCellCount() / 2; }
    // The two cells of row `row` (0 is the first bill or line); row < rowCount().
    RowCells rowCells(size_t row) const
    {
        assert(row < rowCount());
        return {cells[2 * row], cells[2 * row + 1]};
    }
    // The cells of the rows [0, rows): what the first `rows` rows written
    // amount to in cells; rows <= rowCount().
    size_t cellsOfFirstRows(size_t rows) const noexcept
    {
        assert(rows <= rowCount());
        return 2 * rows;
    }

    // For the planner: the next row's two cells, in the order they are
    // written; every row is added before the own cell.
    void addRow(CellChange first, CellChange second)
    {
        cells.push_back(std::move(first));
        cells.push_back(std::move(second));
    }
    // For the planner: room for `rows` rows and the own cell.
    void reserveRows(size_t rows) { cells.reserve(2 * rows + 1); }
};

} // namespace tallyfix::recalc
