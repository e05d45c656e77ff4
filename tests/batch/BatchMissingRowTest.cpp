// Keys that name no row, through the real tallyfix-batch program on fresh
// embedded databases, in both commit modes: a supplier code or bill number
// named on the command line that names nothing fails its item; a supplier
// without its PROVIDER row, or a receiving bill without its INSTORAGE_MASTER
// row, gets no cell there; and the preview, the summary, the report and the
// journal count the same changed cells, an undo putting back all of them.

#include "BatchSupport.h"

#include "journal/Journal.h"

#include <gtest/gtest.h>

#include <regex>
#include <tuple>

namespace tallyfix::test {
namespace {

// S1 has bills and a wrong advance, and two negative bills (R1, R7); S2 has
// no bills and its advance, 0, is right already. GONE has a payment bill but
// no PROVIDER row, NOBODY neither; R4 and R5 name no supplier (null, '').
// ORPHAN's payment lines name a receiving bill that has no row.
const char* const kData = R"SQL(
INSERT INTO PROVIDER VALUES ('S1', 'One', 100, 7);
INSERT INTO PROVIDER VALUES ('S2', 'Two', 0, 0);
INSERT INTO PAY_MASTER VALUES ('P1', 'S1', 'J', 10, 0, 0, NULL, 5, 0, 0, 0, NULL, 50, 0);
INSERT INTO PAY_MASTER VALUES ('P2', 'S1', 'J', 20, 0, 0, NULL, 0, 0, 0, 0, NULL, 30, 0);
INSERT INTO PAY_MASTER VALUES ('G1', 'GONE', 'J', 10, 0, 0, NULL, 0, 0, 0, 0, NULL, 50, 0);
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('R2', 'GONE', 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('R3', 'NOBODY', 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('R4', NULL, 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('R5', '', 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('R6', 'S2', 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('R7', 'S1', 100, 0, 0, 0, -5);
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R1', 30, NULL, NULL, 'a');
INSERT INTO PAY_SUB VALUES ('P2', 1, 'R7', 40, NULL, NULL, 'b');
INSERT INTO PAY_SUB VALUES ('G1', 1, 'ORPHAN', 25, NULL, NULL, 'c');
INSERT INTO PAY_SUB VALUES ('G1', 2, 'ORPHAN', 15, NULL, NULL, 'd');
COMMIT;
)SQL";

// The count of the summary line: "changed 4 values", "would change 1 value".
long summaryCount(const std::string& output)
{
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("(?:changed|would change) ([0-9,]+) values?")))
        return -1;
    return std::stol(std::regex_replace(match[1].str(), std::regex(","), ""));
}

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // in the output; "" for none
    size_t changed;       // cells the run changes
    bool journal = true;  // false: Journal=Off, and the run must change nothing
};

const Case kCases[] = {
    {"NoSuchSupplier", {"supplier", "ZZZ"}, 1, "failed: supplier ZZZ: no supplier ZZZ", 0},
    {"NoSuchBill", {"bill", "NOSUCHBILL"}, 1, "failed: bill NOSUCHBILL: no receiving bill NOSUCHBILL", 0},
    {"OthersGoOn", {"supplier", "ZZZ", "S1", "--keep-going"}, 1, "no supplier ZZZ", 5},
    {"SupplierWithBillsWithoutItsRow", {"supplier", "GONE"}, 0, "", 0},
    {"BillWithLinesWithoutItsRow", {"bill", "ORPHAN"}, 0, "", 4},
    // Without a journal to read the values before for, the advance too.
    {"SupplierWhoseAdvanceIsRight", {"supplier", "S2"}, 0, "", 0, false},
    // R1 to R7's balances, R1's and R7's lines, S1's two bills and advance.
    {"Auto", {"auto"}, 0, "", 7 + 4 + 5},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A case in a commit mode (true: --per-statement), on a fresh database.
class BatchMissingRowTest : public testing::TestWithParam<std::tuple<Case, bool>> {
protected:
    void SetUp() override
    {
        database = std::make_unique<TestDatabase>(kData);
        journalPath = folder() + "/changes.sqlite";
        TestDatabase::writeSettings(folder(), database->path(),
                                    "Journal=" + (std::get<0>(GetParam()).journal ? journalPath : "Off") + "\n");
    }
    const std::string& folder() const { return database->folder(); }
    std::string report() const { return folder() + "/r.csv"; }
    // Runs the program on the case's arguments, in the test's commit mode.
    BatchResult batch(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments = std::get<0>(GetParam()).arguments;
        arguments.insert(arguments.end(), options.begin(), options.end());
        if (std::get<1>(GetParam()))
            arguments.push_back("--per-statement");
        return runBatch(folder(), arguments);
    }
    journal::RunSummary lastRun()
    {
        journal::Journal journal(journalPath);
        const auto runs = journal.runs();
        return runs.empty() ? journal::RunSummary{} : runs.back();
    }
    // The run's cells in rows that do not exist, as "TABLE KEY COLUMN".
    std::vector<std::string> cellsOfMissingRows(int64_t run)
    {
        std::vector<std::string> found;
        for (const journal::JournalCell& cell : journal::Journal(journalPath).cells(run)) {
            const std::string key = cell.change.row.text();
            if ((cell.change.table == "PROVIDER" && key != "S1" && key != "S2")
                || (cell.change.table == "INSTORAGE_MASTER" && key == "ORPHAN"))
                found.push_back(cell.change.table + " " + key + " " + cell.change.column);
        }
        return found;
    }

    std::unique_ptr<TestDatabase> database;
    std::string journalPath;
};

// The changed cells are the same by every count, none of them in a row that
// does not exist, and an undo puts them all back.
TEST_P(BatchMissingRowTest, EveryCountAgreesAndNoCellIsInAMissingRow)
{
    const Case& c = std::get<0>(GetParam());
    const Cells before = readCells(folder());

    const BatchResult preview = batch({"--dry-run"});
    EXPECT_EQ(preview.exitCode, c.exitCode) << preview.output;
    EXPECT_EQ(summaryCount(preview.output), long(c.changed)) << preview.output;

    const BatchResult result = batch();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_TRUE(contains(result.output, c.message)) << result.output;
    EXPECT_FALSE(contains(result.output, "unfinished")) << result.output;
    const Cells changed = changedCells(before, readCells(folder()));
    EXPECT_EQ(changed.size(), c.changed);
    EXPECT_EQ(summaryCount(result.output), long(c.changed)) << result.output;
    if (c.journal) {
        const journal::RunSummary run = lastRun();
        EXPECT_EQ(run.id, 1);
        EXPECT_EQ(run.valuesChanged, int64_t(c.changed));
        EXPECT_FALSE(run.unfinished);
        EXPECT_EQ(cellsOfMissingRows(run.id), std::vector<std::string>{});

        const BatchResult undo = runBatch(folder(), {"undo", "last"});
        EXPECT_EQ(undo.exitCode, 0) << undo.output;
    }
    ASSERT_EQ(readCells(folder()), before);

    // Again with a report: one row per changed cell, the same cells.
    const BatchResult again = batch({"--report", report()});
    EXPECT_EQ(again.exitCode, c.exitCode) << again.output;
    EXPECT_EQ(summaryCount(again.output), long(c.changed)) << again.output;
    const Cells changedAgain = changedCells(before, readCells(folder()));
    EXPECT_EQ(changedAgain, changed);
    EXPECT_EQ(reportCells(readReport(report()), "written"), changedAgain);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchMissingRowTest, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "PerStatement" : "AllOrNothing");
                         });

} // namespace
} // namespace tallyfix::test
