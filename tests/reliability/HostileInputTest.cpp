// Hostile entry texts in both fields: each runs normally, changing only the
// rows it names, or stops with one clear error box and changes nothing.

#include "Reliability.h"

#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace tallyfix::test {
namespace {

// Rows named by quotes and SQL fragments, next to ordinary data.
const char* const hostileRows = R"SQL(
INSERT INTO PROVIDER VALUES ('O''Brien', 'Quote', 10, 0);
INSERT INTO PAY_MASTER VALUES ('Q1', 'O''Brien', 'J', 100, 0, 0, NULL, 20, 0, 0, 0, NULL, 0, 0);
INSERT INTO INSTORAGE_MASTER VALUES ('X'' OR ''1''=''1', 'O''Brien', 100, 0, 0, 0, -5);
INSERT INTO PAY_SUB VALUES ('Q1', 1, 'X'' OR ''1''=''1', 60, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('Q1', 2, 'X'' OR ''1''=''1', 70, NULL, NULL, NULL);
)SQL";

enum class Outcome { Runs, Stops };

struct Entry {
    const char* name;
    std::string text;
    Outcome supplier;  // in the supplier field, "單一廠商調整"
    Outcome bill;      // in the receiving-bill field, "調整"
    // Which field's command it names seeded rows for: those rows must change.
    enum { None, Supplier, Bill } names;
};

const std::vector<Entry>& entries()
{
    static const std::vector<Entry> table{
        {"empty", "", Outcome::Runs, Outcome::Runs, Entry::None},
        {"spaces", "   ", Outcome::Runs, Outcome::Runs, Entry::None},
        {"10,000 characters", std::string(10000, 'A'), Outcome::Stops, Outcome::Stops, Entry::None},
        {"quote", "O'Brien", Outcome::Runs, Outcome::Runs, Entry::Supplier},
        {"double quote", "A\"B", Outcome::Runs, Outcome::Runs, Entry::None},
        {"SQL X' OR '1'='1", "X' OR '1'='1", Outcome::Stops, Outcome::Runs, Entry::Bill},
        {"SQL 1; DELETE FROM PAY_SUB", "1; DELETE FROM PAY_SUB", Outcome::Stops, Outcome::Stops, Entry::None},
        {"SQL comment", "'--", Outcome::Runs, Outcome::Runs, Entry::None},
        {"parameter marker", " :X", Outcome::Runs, Outcome::Runs, Entry::None},
        {"control characters", "\t\x01\x1b\x7f", Outcome::Runs, Outcome::Runs, Entry::None},
        {"line break", "S001\r\nS002", Outcome::Runs, Outcome::Runs, Entry::None},
        // Bytes that are no text in the encoding reach the statement as they
        // are: four bytes, short enough for either column.
        {"bytes invalid in the encoding", "\xff\xfe\xa4\x80", Outcome::Runs, Outcome::Runs, Entry::None},
        {"longer than the column", "S001S001S001S001S001S", Outcome::Stops, Outcome::Stops, Entry::None},
    };
    return table;
}

class HostileInput : public WindowFixture, public ::testing::WithParamInterface<bool> {};

// The rows that changed must all carry the entry text in their key column.
void expectOnlyNamedRowsChanged(const Snapshot& before, const Snapshot& after, const std::string& named,
                                bool bySupplier, int& changed)
{
    changed = 0;
    for (const auto& [table, rows] : before) {
        ASSERT_EQ(rows.size(), after.at(table).size()) << table;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == after.at(table)[i])
                continue;
            ++changed;
            EXPECT_EQ(rows[i][keyColumn(table, bySupplier)], FieldValue(named))
                << table << ": " << rowText(rows[i]) << " -> " << rowText(after.at(table)[i]);
        }
    }
}

TEST_P(HostileInput, RunsOnItsOwnRowsOrStopsWithOneClearError)
{
    const bool supplierField = GetParam();
    openForm(demoData(5, 3) + hostileRows);
    TSQLConnection& connection = *form->SQLConnection1;

    for (const Entry& entry : entries()) {
        SCOPED_TRACE(entry.name);
        const Snapshot before = snapshot(connection);
        const QStringList boxes = boxLines(supplierField ? runSupplier(entry.text) : runBill(entry.text));
        const Snapshot after = snapshot(connection);
        const Outcome expected = supplierField ? entry.supplier : entry.bill;
        const std::string named = supplierField ? form->edit1Text() : form->edit2Text();

        ASSERT_LE(boxes.size(), 1);
        if (!boxes.isEmpty()) {
            EXPECT_NE(expected, Outcome::Runs) << boxes[0].toStdString();
            EXPECT_GT(boxes[0].section('|', 1).trimmed().size(), 0) << "an empty error box";
            RecordProperty(entry.name, boxes[0].toStdString());
            const auto changed = differences(before, after);
            EXPECT_TRUE(changed.empty()) << changed.front();
            continue;
        }
        EXPECT_NE(expected, Outcome::Stops);
        int changed = 0;
        expectOnlyNamedRowsChanged(before, after, named, supplierField, changed);
        if (entry.names == (supplierField ? Entry::Supplier : Entry::Bill)) {
            EXPECT_GT(changed, 0) << "the rows it names were not recalculated";
        }
    }

    // The window is still whole: an ordinary command runs afterwards.
    const QStringList last = boxLines(supplierField ? runSupplier("S001") : runBill("I0001"));
    EXPECT_TRUE(last.isEmpty()) << last.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fields, HostileInput, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SupplierField" : "BillField"; });

// "Auto" takes hostile bill numbers and supplier codes from the database and
// passes them on through the entry fields unharmed.
class HostileInputFromTheDatabase : public WindowFixture {};

TEST_F(HostileInputFromTheDatabase, AutoRepairsTheBillsTheyName)
{
    openForm(hostileRows);
    const QStringList boxes = boxLines(runAuto());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
    const Snapshot after = snapshot(*form->SQLConnection1);
    // 100 - 60 - 70: the bill's lines and balance, and the supplier's chain.
    EXPECT_EQ(after.at("INSTORAGE_MASTER")[0][6], FieldValue(-30.0));
    EXPECT_EQ(after.at("PAY_SUB")[1][5], FieldValue(-30.0));
    EXPECT_EQ(after.at("PAY_MASTER")[0][6], FieldValue(10.0));
}

} // namespace
} // namespace tallyfix::test
