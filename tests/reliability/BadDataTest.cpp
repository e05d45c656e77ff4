// Bad rows: nulls in each amount a command reads, amounts at the edge of the
// double range, a prepayment chain beyond 32 bits, a duplicated payment line.
// Each stops where its command says, with its message, and no row outside
// the ones it was meant to write changes.

#include "Reliability.h"

#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallyfix::test {
namespace {

const std::string conversion = "Could not convert variant of type (Null) into type (Double)";
const std::string coverPayRange = "Invalid value for field '累計預付'";
const std::string overflow = "Floating point overflow";
// A double beyond the 64-bit range stored into the whole-number COVER_PAY.
const std::string invalidOperation = "Invalid floating point operation";

// A supplier CODE with three bills of TOTAL_PLUS 100 each, and SQL after.
std::string supplier(const std::string& code, const std::string& opening, const std::string& then = {})
{
    std::string sql = "INSERT INTO PROVIDER VALUES ('" + code + "', 'Bad', " + opening + ", 0);\n";
    for (int k = 1; k <= 3; ++k)
        sql += "INSERT INTO PAY_MASTER (MASTERBILLID, PROVIDER_ID, CASH_AMT, PAGE_AMT, BANK_IO, TAKE_PRE, "
               "TOT_DISCOUNT, TOTAL_PLUS) VALUES ('" + code + "-" + std::to_string(k) + "', '" + code
            + "', 0, 0, 0, 10, 0, 100);\n";
    return sql + then;
}

// A receiving bill NUMBER of balance 200 with lines of 50, 60, 70, and SQL after.
std::string bill(const std::string& number, const std::string& then = {})
{
    std::string sql = "INSERT INTO INSTORAGE_MASTER VALUES ('" + number + "', NULL, 200, 0, 0, 0, -1);\n";
    for (int l = 1; l <= 3; ++l)
        sql += "INSERT INTO PAY_SUB VALUES ('P', " + std::to_string(l) + ", '" + number + "', "
            + std::to_string(40 + 10 * l) + ", NULL, NULL, NULL);\n";
    return sql + then;
}

struct BadRow {
    const char* name;
    std::string sql;
    bool supplierCommand;
    std::string key;
    std::string message;              // empty: the command runs to its end
    std::vector<std::string> written; // "TABLE:key" of each row it may change
};

std::vector<BadRow> badRows()
{
    std::vector<BadRow> rows{
        {"BEFORE_ADVPAY null", supplier("NB", "NULL"), true, "NB", conversion, {}},
        {"COVER_PAY chain beyond 32 bits", supplier("CP", "2147483400"), true, "CP", coverPayRange,
         {"PAY_MASTER:CP-1", "PAY_MASTER:CP-2"}},
        {"COVER_PAY chain below 32 bits", supplier("CN", "-2147483800"), true, "CN", coverPayRange, {}},
        {"amounts beyond the double range", supplier("HX", "0",
            "UPDATE PAY_MASTER SET TOTAL_PLUS = 1.7e308, CASH_AMT = 1.7e308 WHERE MASTERBILLID = 'HX-2';\n"),
         true, "HX", overflow, {"PAY_MASTER:HX-1"}},
        {"amount at the double maximum", supplier("HM", "0",
            "UPDATE PAY_MASTER SET TOTAL_PLUS = 1.7976931348623157e308 WHERE MASTERBILLID = 'HM-1';\n"),
         true, "HM", invalidOperation, {}},
        {"PATCH_AMT null", bill("BP", "UPDATE PAY_SUB SET PATCH_AMT = NULL WHERE TRAN_BILLID = 'BP' AND LINE_NO = 2;\n"),
         false, "BP", conversion, {}},
        {"TOTAL_MONEY null", bill("BT", "UPDATE INSTORAGE_MASTER SET TOTAL_MONEY = NULL WHERE MASTERBILLID = 'BT';\n"),
         false, "BT", "", {"INSTORAGE_MASTER:BT", "PAY_SUB:BT/1", "PAY_SUB:BT/2", "PAY_SUB:BT/3"}},
        {"balance at the double maximum",
         bill("BM", "UPDATE INSTORAGE_MASTER SET TOTAL_MONEY = 1.7976931348623157e308 WHERE MASTERBILLID = 'BM';\n"),
         false, "BM", overflow, {}},
        {"balance beyond the double range",
         bill("BX", "UPDATE INSTORAGE_MASTER SET TOTAL_MONEY = 1.7e308, TOTAL_DISCOUNT = -1.7e308 "
                    "WHERE MASTERBILLID = 'BX';\n"),
         false, "BX", "SQL Server Error:", {}},
        {"line beyond the double range",
         bill("BL", "UPDATE INSTORAGE_MASTER SET TOTAL_MONEY = 1.7e308 WHERE MASTERBILLID = 'BL';\n"
                    "UPDATE PAY_SUB SET PATCH_AMT = -1.7e308 WHERE TRAN_BILLID = 'BL' AND LINE_NO = 1;\n"),
         false, "BL", overflow, {}},
        {"duplicate PAY_SUB row",
         bill("BD", "INSERT INTO PAY_SUB VALUES ('P', 2, 'BD', 50, NULL, NULL, NULL);\n"
                    "UPDATE PAY_SUB SET PATCH_AMT = 50 WHERE TRAN_BILLID = 'BD' AND LINE_NO = 2;\n"),
         false, "BD", "Update affected more than 1 record.", {}},
    };
    // A null in each amount of the supplier's sum, on its second bill: the
    // first bill is stored, nothing after it, and not the advance.
    for (const char* column : {"TOTAL_PLUS", "TOT_DISCOUNT", "CASH_AMT", "PAGE_AMT", "BANK_IO", "TAKE_PRE"}) {
        const std::string code = std::string("N") + column[0] + column[2] + column[4];
        rows.push_back({column, supplier(code, "0", std::string("UPDATE PAY_MASTER SET ") + column
                                                      + " = NULL WHERE MASTERBILLID = '" + code + "-2';\n"),
                        true, code, conversion, {"PAY_MASTER:" + code + "-1"}});
    }
    return rows;
}

std::string rowKey(const std::string& table, const Row& row)
{
    if (table == "PAY_SUB")
        return table + ":" + row[2].text() + "/" + std::to_string(row[1].integer());
    return table + ":" + row[0].text();
}

std::vector<std::string> changedRows(const Snapshot& before, const Snapshot& after)
{
    std::vector<std::string> keys;
    for (const auto& [table, rows] : before)
        for (size_t i = 0; i < rows.size(); ++i)
            if (!(rows[i] == after.at(table).at(i)))
                keys.push_back(rowKey(table, rows[i]));
    std::sort(keys.begin(), keys.end());
    return keys;
}

class BadData : public WindowFixture {};

TEST_F(BadData, EachStopsWhereItShouldWithItsMessageAndWritesNothingElse)
{
    std::string sql;
    const std::vector<BadRow> cases = badRows();
    for (const BadRow& bad : cases)
        sql += bad.sql;
    openForm(demoData(4, 2) + sql);
    TSQLConnection& connection = *form->SQLConnection1;

    for (const BadRow& bad : cases) {
        SCOPED_TRACE(bad.name);
        const Snapshot before = snapshot(connection);
        const QStringList boxes = boxLines(bad.supplierCommand ? runSupplier(bad.key) : runBill(bad.key));
        if (bad.message.empty()) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
        } else {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].contains(QString::fromStdString(bad.message))) << boxes[0].toStdString();
        }
        std::vector<std::string> expected = bad.written;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(changedRows(before, snapshot(connection)), expected);
    }
}

} // namespace
} // namespace tallyfix::test
