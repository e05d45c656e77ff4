/*
 * Reads the cells that commands may write into a map and checks a run's journal entries against
 * two such readings. A test takes one reading before a command and one after it, then passes both
 * with the journal's cells to the agreement check. Readings and journal entries get their ids from
 * the same function, which is how they are matched. The last functions supply rows to run on and a
 * second transaction that holds a supplier.
 */
#include "JournalChecks.h"

#include "data/SQLDataSet.h"
#include "recalc/ValueText.h"

#include <gtest/gtest.h>

namespace tallyfix::test {

namespace {

struct Written {
    const char* table;
    std::vector<const char*> key;
    std::vector<const char*> columns;
};

// A column missing here is never read: its change goes unnoticed, and a journal entry for it fails
// as a cell that does not exist.
const std::vector<Written>& writtenTables()
{
    static const std::vector<Written> tables{
        {"PAY_MASTER", {"MASTERBILLID"}, {"PRE_PAY", "OVER_PAY"}},
        {"PAY_SUB", {"MASTERBILLID", "LINE_NO", "TRAN_BILLID"}, {"SURPLUS", "NEW_SURPLUS"}},
        {"PROVIDER", {"PROVIDER_ID"}, {"ADVPAY"}},
        {"INSTORAGE_MASTER", {"MASTERBILLID"}, {"SURPLUS"}},
    };
    return tables;
}

std::string text(const FieldValue& value)
{
    // Exact text keeps the digits a double needs: 0.1 + 0.2 gives 0.30000000000000004 and does not
    // pass for 0.3.
    return recalc::exactText(value);
}

} // namespace

std::string cellId(const recalc::CellChange& change)
{
    return change.table + " " + change.row.text() + " " + change.column;
}

CellValues writableCells(TSQLConnection& connection)
{
    CellValues cells;
    for (const Written& table : writtenTables()) {
        std::string select = "SELECT ";
        // Key columns come first, so for PAY_SUB fields 0 to 2 are the key and 3 and 4 the values.
        for (const char* column : table.key)
            select += std::string(column) + ", ";
        // This compares pointers, not text, which works because `column` is copied from the same
        // vector.
        for (const char* column : table.columns)
            select += std::string(column) + (column == table.columns.back() ? "" : ", ");
        TSQLQuery query("Cells", &connection);
        query.SQL.Add(select + " FROM " + table.table);
        query.Open();
        for (; !query.Eof(); query.Next()) {
            recalc::RowKey key;
            for (size_t i = 0; i < table.key.size(); ++i)
                key.columns.emplace_back(table.key[i], query.Field(int(i)).value());
            for (size_t i = 0; i < table.columns.size(); ++i) {
                // Before and after stay empty, as the id uses only table, row and column.
                const recalc::CellChange change{table.table, key, table.columns[i], {}, {}};
                cells[cellId(change)] = query.Field(int(table.key.size() + i)).value();
            }
        }
    }
    return cells;
}

std::vector<std::string> changedCells(const CellValues& before, const CellValues& after)
{
    std::vector<std::string> changed;
    for (const auto& [id, value] : after)
        if (!before.count(id) || !(before.at(id) == value))
            changed.push_back(id);
    return changed;
}

void expectJournalAgrees(const std::vector<journal::JournalCell>& cells, const CellValues& before,
                         const CellValues& now)
{
    std::map<std::string, const journal::JournalCell*> first;
    std::map<std::string, const journal::JournalCell*> last;
    for (const journal::JournalCell& cell : cells) {
        const std::string id = cellId(cell.change);
        // Stops the check here, since the lookups in `now` below would throw for an unknown id.
        ASSERT_TRUE(now.count(id)) << "the journal names a cell that does not exist: " << id;
        EXPECT_NE(cell.state, journal::CellState::Pending) << id << " left pending";
        if (cell.state == journal::CellState::NotWritten) {
            EXPECT_FALSE(now.at(id) == cell.change.after) << id << " holds the value of an entry marked not written";
            continue;
        }
        // With entries 5 -> 3 and then 3 -> 1 for one cell, `first` keeps the 5 and `last` ends
        // with the 1.
        first.try_emplace(id, &cell);
        last[id] = &cell;
    }
    for (const auto& [id, cell] : last)
        EXPECT_EQ(text(cell->change.after), text(now.at(id))) << id << ": the journal claims a value not held";
    for (const auto& [id, cell] : first) {
        ASSERT_TRUE(cell->change.before.has_value()) << id;
        EXPECT_EQ(text(*cell->change.before), text(before.at(id))) << id << ": value before";
    }
    // Entries marked not written never reached `last`, so they cannot account for a change.
    for (const std::string& id : changedCells(before, now))
        EXPECT_TRUE(last.count(id)) << id << " changed without a journal entry: " << text(before.at(id))
                                    << " -> " << text(now.at(id));
}

std::string stoppingData(bool supplierAfter)
{
    std::string sql = "INSERT INTO PROVIDER VALUES ('S1', 'One', 100, 7);\n"
                      "INSERT INTO PAY_MASTER VALUES ('P1', 'S1', 'J', 10, 0, 0, NULL, 5, 0, 0, 0, NULL, 50, 0);\n"
                      "INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 100, 0, 0, 0, -5);\n"
                      "INSERT INTO INSTORAGE_MASTER VALUES ('R2', NULL, 100, 0, 0, 0, -5);\n"
                      "INSERT INTO PAY_SUB VALUES ('P1', 1, 'R1', 30, NULL, NULL, 'a');\n";
    if (supplierAfter)
        sql += "INSERT INTO PROVIDER VALUES ('S2', 'Two', 0, 3);\n"
               "INSERT INTO INSTORAGE_MASTER VALUES ('R3', 'S2', 100, 0, 0, 0, -5);\n";
    return sql + "COMMIT;\n";
}

HeldRows heldSupplier(const std::string& folder, const std::string& supplier)
{
    // PROVIDER_NAME is not among the cells read, so this update never shows up as a change.
    return HeldRows(folder, "UPDATE PROVIDER SET PROVIDER_NAME = 'held' WHERE PROVIDER_ID = '" + supplier + "'");
}

} // namespace tallyfix::test
