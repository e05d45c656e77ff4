// How the write-back words its statements: the table from the first FROM,
// quoting, SET of the changed columns only, WHERE on every locating column.

#include "data/DataSetProvider.h"

#include <gtest/gtest.h>

using namespace tallyfix;

namespace {

// Checks the pieces an UPDATE is built from as plain values, with no database: the table name is
// cut out of the SQL text, quoted, and joined with column descriptions and one changed row. The
// row holds each column as first read, as it stands now, and a flag telling whether it changed.
// The statement that comes out pairs each question mark with a value and a column name, SET values
// first and locating values after them. In the table below the first FROM outside a quoted string
// counts, even one inside a subquery.
TEST(WriteBackTable, IsTheFirstNameAfterTheFirstFrom)
{
    const struct {
        const char* sql;
        const char* table;
    } cases[] = {
        {"SELECT * FROM PAY_SUB WHERE TRAN_BILLID = ? ORDER BY MASTERBILLID", "PAY_SUB"},
        {"select a from\r\nowner.pay_sub;", "owner.pay_sub"},
        {"SELECT (SELECT MAX(X) FROM INNER_T) FROM OUTER_T", "INNER_T"},
        {"SELECT 'FROM X' FROM T2", "T2"},
        {"SELECT 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(tableNameFromSql(c.sql), c.table);
    }
}

TEST(WriteBackTable, NamesAreQuotedPartByPart)
{
    EXPECT_EQ(quoteName("PAY_SUB", "\""), "\"PAY_SUB\"");
    EXPECT_EQ(quoteName("owner.PAY_SUB", "\""), "\"owner\".\"PAY_SUB\"");
    // A part that already carries the quotes is not quoted twice, and an empty quote string leaves
    // the name as written.
    EXPECT_EQ(quoteName("\"Already\"", "\""), "\"Already\"");
    EXPECT_EQ(quoteName("PAY_SUB", ""), "PAY_SUB");
}

// NOTE is a memo and does not locate a row. COMPUTED is read-only, so it is never set, yet it
// still appears in the WHERE.
std::vector<PacketColumn> paySubColumns()
{
    return {
        {"MASTERBILLID", FieldType::String, 20, false, false},
        {"LINE_NO", FieldType::Integer, 0, false, false},
        {"PATCH_AMT", FieldType::Float, 0, false, false},
        {"SURPLUS", FieldType::Float, 0, false, false},
        {"NEW_SURPLUS", FieldType::Float, 0, false, false},
        {"NOTE", FieldType::Memo, 0, false, false},
        {"COMPUTED", FieldType::Float, 0, false, true},
    };
}

TEST(UpdateStatement, SetsOnlyChangedColumnsAndLocatesByAllFirstReadValues)
{
    ChangedRow row;
    // SURPLUS, at index 3, is null as first read, so it must be located with IS NULL and takes no
    // question mark.
    row.original = {FieldValue("P1"), FieldValue(int32_t(2)), FieldValue(100.0), FieldValue(),
                    FieldValue(5.0), FieldValue("memo"), FieldValue(1.0)};
    row.current = row.original;
    row.current[3] = FieldValue(200.0);
    row.current[4] = FieldValue(100.0);
    row.changed = {false, false, false, true, true, false, false};

    const UpdateStatement statement = buildUpdateStatement("PAY_SUB", "\"", paySubColumns(), row);
    EXPECT_EQ(statement.sql,
              "UPDATE \"PAY_SUB\" SET \"SURPLUS\" = ?, \"NEW_SURPLUS\" = ? WHERE \"MASTERBILLID\" = ? "
              "AND \"LINE_NO\" = ? AND \"PATCH_AMT\" = ? AND \"SURPLUS\" IS NULL AND \"NEW_SURPLUS\" = ? "
              "AND \"COMPUTED\" = ?");
    // Two SET values, then five for the six locating columns, because the null SURPLUS has none: 2
    // + 5 = 7.
    ASSERT_EQ(statement.values.size(), 7u);
    EXPECT_EQ(statement.values[0].number, 200.0);   // new SURPLUS
    EXPECT_EQ(statement.values[1].number, 100.0);   // new NEW_SURPLUS
    EXPECT_EQ(statement.values[2].text, "P1");
    EXPECT_EQ(statement.values[3].integer, 2);
    EXPECT_EQ(statement.values[5].number, 5.0);     // NEW_SURPLUS as first read
    EXPECT_TRUE(statement.hasKey);
    EXPECT_EQ(statement.valueColumns, (std::vector<std::string>{"SURPLUS", "NEW_SURPLUS", "MASTERBILLID", "LINE_NO",
                                                                "PATCH_AMT", "NEW_SURPLUS", "COMPUTED"}));
}

TEST(UpdateStatement, ReadOnlyChangesGiveNoStatementAndNoLocatingColumnGivesNoKey)
{
    std::vector<PacketColumn> columns = {{"COMPUTED", FieldType::Float, 0, false, true}};
    ChangedRow row{{FieldValue(1.0)}, {true}, {FieldValue(2.0)}};
    EXPECT_TRUE(buildUpdateStatement("T", "\"", columns, row).sql.empty());

    // A memo and a string of 9000 do not locate, so nothing is left for the WHERE and hasKey is
    // false although NOTE did change.
    columns = {{"NOTE", FieldType::Memo, 0, false, false}, {"LONGTEXT", FieldType::String, 9000, false, false}};
    row = ChangedRow{{FieldValue("a"), FieldValue("b")}, {true, false}, {FieldValue("c"), FieldValue("b")}};
    const UpdateStatement statement = buildUpdateStatement("T", "\"", columns, row);
    EXPECT_FALSE(statement.hasKey);
}

} // namespace
