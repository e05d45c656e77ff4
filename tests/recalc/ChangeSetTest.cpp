// A plan's layout read through its accessors, not by index: the rows planned,
// each row's two cells, the cells of the first rows, and the own cell.

#include "data/Tables.h"
#include "recalc/Recalculator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallyfix::recalc {
namespace {

namespace PM = tables::PAY_MASTER;
namespace PS = tables::PAY_SUB;
namespace PR = tables::PROVIDER;
namespace IM = tables::INSTORAGE_MASTER;

RowKey keyOf(const std::string& text)
{
    return RowKey{{{PM::MASTERBILLID, FieldValue(text)}}};
}

struct LayoutCase {
    const char* name;
    bool receivingBill;             // a receiving bill's plan, else a supplier's
    std::vector<std::string> rows;  // the rows' keys, in plan order
    bool ownRowFound;
    bool failed;                    // the error met after the rows
    // Expected:
    const char* firstColumn;
    const char* secondColumn;
    const char* ownTable;           // null: no own cell
};

const LayoutCase layoutCases[] = {
    {"SupplierWithItsRow", false, {"B1", "B2", "B3"}, true, false, PM::PRE_PAY, PM::OVER_PAY, PR::Table},
    {"SupplierWithoutBills", false, {}, true, false, PM::PRE_PAY, PM::OVER_PAY, PR::Table},
    {"SupplierWithoutItsRow", false, {"B1", "B2"}, false, false, PM::PRE_PAY, PM::OVER_PAY, nullptr},
    {"FailedSupplier", false, {"B1"}, true, true, PM::PRE_PAY, PM::OVER_PAY, nullptr},
    {"ReceivingBill", true, {"P1/1", "P2/1"}, true, false, PS::SURPLUS, PS::NEW_SURPLUS, IM::Table},
    {"ReceivingBillWithoutItsRow", true, {"P1/1"}, false, false, PS::SURPLUS, PS::NEW_SURPLUS, nullptr},
};

// The plan as the planners make it: rows through addRow (a bill's through
// planPaymentLine), then the own cell when its row was found and nothing failed.
ChangeSet planOf(const LayoutCase& c)
{
    ChangeSet plan;
    plan.ownRowFound = c.ownRowFound;
    plan.reserveRows(c.rows.size());
    double balance = 100;
    for (const std::string& row : c.rows) {
        if (c.receivingBill) {
            const RowKey key{{{PS::MASTERBILLID, FieldValue(row.substr(0, 2))}, {"LINE_NO", FieldValue(1)}}};
            balance = planPaymentLine(plan, PaymentLine{key, FieldValue(0), FieldValue(0), FieldValue(10)}, balance);
        } else {
            plan.addRow({PM::Table, keyOf(row), PM::PRE_PAY, FieldValue(0), FieldValue(1)},
                        {PM::Table, keyOf(row), PM::OVER_PAY, FieldValue(2), FieldValue(2)});
        }
    }
    if (c.failed)
        plan.failure = std::make_exception_ptr(std::runtime_error("planned up to here"));
    else if (c.ownRowFound && c.receivingBill)
        plan.cells.push_back(billBalanceCell("R1", std::nullopt, balance));
    else if (c.ownRowFound)
        plan.cells.push_back({PR::Table, RowKey{{{PR::PROVIDER_ID, FieldValue("S1")}}}, PR::ADVPAY, {}, FieldValue(0)});
    return plan;
}

void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, RowsAndOwnCellOverTheCellsInOrder)
{
    const LayoutCase& c = GetParam();
    const ChangeSet plan = planOf(c);

    ASSERT_EQ(plan.rowCount(), c.rows.size());
    EXPECT_EQ(plan.cellsOfFirstRows(plan.rowCount()), plan.rowCellCount());
    for (size_t i = 0; i < plan.rowCount(); ++i) {
        SCOPED_TRACE(i);
        const RowCells row = plan.rowCells(i);
        // The row's cells are the storage's, in place: the first rows before them.
        EXPECT_EQ(&row.first, &plan.cells[plan.cellsOfFirstRows(i)]);
        EXPECT_EQ(&row.second, &plan.cells[plan.cellsOfFirstRows(i) + 1]);
        EXPECT_EQ(row.first.row.text(), c.rows[i]);
        EXPECT_EQ(row.second.row.text(), c.rows[i]);
        EXPECT_EQ(row.first.column, c.firstColumn);
        EXPECT_EQ(row.second.column, c.secondColumn);
    }
    const CellChange* own = plan.ownCell();
    if (!c.ownTable) {
        EXPECT_EQ(own, nullptr);
        EXPECT_EQ(plan.cells.size(), plan.cellsOfFirstRows(plan.rowCount()));
    } else {
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->table, c.ownTable);
        EXPECT_EQ(own, &plan.cells.back());
        EXPECT_EQ(plan.cells.size(), plan.cellsOfFirstRows(plan.rowCount()) + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutTest, testing::ValuesIn(layoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(RowCellsTest, UnchangedOnlyWhenBothCellsAre)
{
    const CellChange same{PM::Table, keyOf("B1"), PM::PRE_PAY, FieldValue(1), FieldValue(1)};
    const CellChange other{PM::Table, keyOf("B1"), PM::OVER_PAY, FieldValue(1), FieldValue(2)};
    const CellChange unread{PM::Table, keyOf("B1"), PM::OVER_PAY, std::nullopt, FieldValue(1)};
    EXPECT_TRUE((RowCells{same, same}.unchanged()));
    EXPECT_FALSE((RowCells{same, other}.unchanged()));
    EXPECT_FALSE((RowCells{other, same}.unchanged()));
    EXPECT_FALSE((RowCells{same, unread}.unchanged()));
}

} // namespace
} // namespace tallyfix::recalc
