// The same figures as the window: "Auto" clicked in the real window and
// tallyfix-batch auto (all or nothing per item, and --per-statement) on
// databases made from the same generated data end with the same four
// tables, cell for cell. And the same journal: keys that name no row, and
// keys in Big5 bytes, listed and recorded alike by both.

#include "BatchSupport.h"

#include "journal/Journal.h"
#include "journal/JournalText.h"
#include "support/WindowFixture.h"
#include "ui/CommandStatus.h"

#include <algorithm>
#include <unordered_set>

namespace tallyfix::test {
namespace {

class BatchBesideWindow : public WindowFixture {};

TEST_F(BatchBesideWindow, AutoStoresWhatTheWindowsAutoStores)
{
    const std::string data = batchTestData(5, 60, 40);
    openForm(data);
    const Cells before = readCells(database->folder());
    const std::vector<SeenBox> boxes = runAuto();
    EXPECT_TRUE(boxes.empty());
    const Cells window = readCells(database->folder());
    ASSERT_GT(changedCells(before, window).size(), 100u) << "the window's Auto changed little";

    for (const bool perStatement : {false, true}) {
        SCOPED_TRACE(perStatement ? "--per-statement" : "all or nothing");
        TestDatabase copy(data);
        TestDatabase::writeSettings(copy.folder(), copy.path());
        std::vector<std::string> arguments{"auto"};
        if (perStatement)
            arguments.push_back("--per-statement");
        const BatchResult result = runBatch(copy.folder(), arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const Cells batch = readCells(copy.folder());
        EXPECT_EQ(batch.size(), window.size());
        EXPECT_EQ(changedCells(window, batch), Cells{});
        EXPECT_EQ(changedCells(batch, window), Cells{});
    }
}

// A supplier code in Big5 bytes (甲 and a number).
const std::string kBig5Supplier = "\xA5\xD2" "001";
const std::string kBig5Bill = "R\xA5\xD2-8";

// S1 and the Big5 supplier each have two negative bills; GONE has a payment
// bill but no PROVIDER row, NOBODY neither; R4 and R5 name no supplier (null,
// ''). ORPHAN's payment lines name a receiving bill that has no row.
const std::string kData = "INSERT INTO PROVIDER VALUES ('S1', 'One', 100, 7);\n"
                          "INSERT INTO PROVIDER VALUES ('" + kBig5Supplier + "', '\xA5\xD2', 50, 3);\n"
                          "INSERT INTO PAY_MASTER VALUES ('P1', 'S1', 'J', 10, 0, 0, NULL, 5, 0, 0, 0, NULL, 50, 0);\n"
                          "INSERT INTO PAY_MASTER VALUES ('P2', 'S1', 'J', 20, 0, 0, NULL, 0, 0, 0, 0, NULL, 30, 0);\n"
                          "INSERT INTO PAY_MASTER VALUES ('B1', '" + kBig5Supplier
                          + "', 'J', 40, 0, 0, NULL, 0, 0, 0, 0, NULL, 25, 0);\n"
                          "INSERT INTO PAY_MASTER VALUES ('B2', '" + kBig5Supplier
                          + "', 'J', 15, 0, 0, NULL, 2, 0, 0, 0, NULL, 60, 0);\n"
                          "INSERT INTO PAY_MASTER VALUES ('G1', 'GONE', 'J', 10, 0, 0, NULL, 0, 0, 0, 0, NULL, 50, 0);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 100, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R2', 'GONE', 100, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R3', 'NOBODY', 100, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R4', NULL, 100, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R5', '', 100, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R6', '" + kBig5Supplier + "', 80, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('R7', 'S1', 100, 0, 0, 0, -5);\n"
                          "INSERT INTO INSTORAGE_MASTER VALUES ('" + kBig5Bill + "', '" + kBig5Supplier
                          + "', 70, 0, 0, 0, -1);\n"
                          "INSERT INTO PAY_SUB VALUES ('P1', 1, 'R1', 30, NULL, NULL, 'a');\n"
                          "INSERT INTO PAY_SUB VALUES ('P2', 1, 'R7', 40, NULL, NULL, 'b');\n"
                          "INSERT INTO PAY_SUB VALUES ('B1', 1, 'R6', 20, NULL, NULL, 'c');\n"
                          "INSERT INTO PAY_SUB VALUES ('B1', 2, '" + kBig5Bill + "', 35, NULL, NULL, 'd');\n"
                          "INSERT INTO PAY_SUB VALUES ('B2', 1, '" + kBig5Bill + "', 12.5, NULL, NULL, 'e');\n"
                          "INSERT INTO PAY_SUB VALUES ('G1', 1, 'ORPHAN', 25, NULL, NULL, 'f');\n"
                          "INSERT INTO PAY_SUB VALUES ('G1', 2, 'ORPHAN', 15, NULL, NULL, 'g');\n"
                          "COMMIT;\n";

// The journal beside the settings, in the database's own folder; the data's
// texts are Big5.
const std::string kSettings = "Journal=journal.sqlite\nServerCharSet=BIG_5\n";

enum class Click { Automatic, Supplier, ReceivingBill };

struct Case {
    const char* name;
    Click click;
    std::string key;  // the entry field's bytes; the batch takes them as UTF-8
    bool recordsCells; // false: nothing to change (the supplier's bills are read with its row)
};

const Case kCases[] = {
    {"Auto", Click::Automatic, "", true},
    {"SupplierWithoutItsRow", Click::Supplier, "GONE", false},
    {"BillWithoutItsRow", Click::ReceivingBill, "ORPHAN", true},
    {"Big5Supplier", Click::Supplier, kBig5Supplier, true},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string journalOf(const std::string& folder)
{
    return folder + "/journal.sqlite";
}

// What a run listed and took, in its order: "kind key state".
std::vector<std::string> itemsOf(const std::string& folder, int64_t run)
{
    journal::SqliteDatabase file(journalOf(folder), false);
    journal::SqliteStatement select = file.prepare("SELECT kind, key, state FROM items WHERE run = ? ORDER BY position");
    select.bindInt(1, run);
    std::vector<std::string> items;
    while (select.step())
        items.push_back(select.text(0) + " " + select.text(1) + " " + select.text(2));
    return items;
}

// Each cell a run recorded, in its order: its item, table, row key, column,
// before, after and state.
std::vector<std::string> cellsOf(const std::string& folder, int64_t run)
{
    std::vector<std::string> lines;
    for (const journal::JournalCell& cell : journal::Journal(journalOf(folder)).cells(run))
        lines.push_back(cell.itemKind + " " + cell.item + ": " + journal::cellLine(cell));
    return lines;
}

journal::RunSummary lastRunOf(const std::string& folder)
{
    const std::vector<journal::RunSummary> runs = journal::Journal(journalOf(folder)).runs();
    return runs.empty() ? journal::RunSummary{} : runs.back();
}

// The items a supplier's later turns repeat left out: what a run that takes
// each supplier once lists.
std::vector<std::string> eachOnce(const std::vector<std::string>& items)
{
    std::vector<std::string> once;
    std::unordered_set<std::string> seen;
    for (const std::string& item : items)
        if (seen.insert(item).second)
            once.push_back(item);
    return once;
}

class BatchAgreesWithWindow : public WindowFixture, public testing::WithParamInterface<Case> {
protected:
    std::vector<SeenBox> clickCase(const Case& c)
    {
        switch (c.click) {
        case Click::Supplier: return runSupplier(c.key);
        case Click::ReceivingBill: return runBill(c.key);
        case Click::Automatic: break;
        }
        return runAuto();
    }
    // The batch's command line for the case: its key as the window shows it.
    std::vector<std::string> batchArguments(const Case& c) const
    {
        static const char* const names[] = {"auto", "supplier", "bill"};
        std::vector<std::string> arguments{names[static_cast<int>(c.click)]};
        if (!c.key.empty())
            arguments.push_back(form->dataText().decode(c.key).toStdString());
        return arguments;
    }
    // A fresh copy of the data, the program run on it with `arguments`.
    std::unique_ptr<TestDatabase> batchCopy(const std::vector<std::string>& arguments)
    {
        auto copy = std::make_unique<TestDatabase>(kData);
        TestDatabase::writeSettings(copy->folder(), copy->path(), kSettings);
        const BatchResult result = runBatch(copy->folder(), arguments, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_FALSE(contains(result.output, "unfinished")) << result.output;
        return copy;
    }
};

// The window's command on one fresh copy and the program's, statement by
// statement, on another: the same items in the same order, the same cells
// with the same values and states, the same figures, both runs done and
// nothing to resume. All or nothing on a third copy: the same figures, each
// supplier once.
TEST_P(BatchAgreesWithWindow, SameItemsSameCellsSameFigures)
{
    const Case& c = GetParam();
    openForm(kData, false, kSettings);
    const std::string windowFolder = database->folder();
    const Cells before = readCells(windowFolder);
    const std::vector<SeenBox> boxes = clickCase(c);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->commandStatus().text().toStdString().find("unfinished"), std::string::npos)
        << form->commandStatus().text().toStdString();
    const Cells window = readCells(windowFolder);
    const journal::RunSummary windowRun = lastRunOf(windowFolder);
    EXPECT_EQ(windowRun.id, form->journalRun());
    std::vector<std::string> arguments = batchArguments(c);
    closeWindow();

    arguments.push_back("--per-statement");
    const std::unique_ptr<TestDatabase> perStatement = batchCopy(arguments);
    const journal::RunSummary batchRun = lastRunOf(perStatement->folder());

    const std::vector<std::string> items = itemsOf(windowFolder, windowRun.id);
    if (c.click == Click::Automatic) {
        ASSERT_GT(changedCells(before, window).size(), 10u) << "the window's Auto changed little";
        // Both negative bills of S1 and of the Big5 supplier bring their supplier back.
        EXPECT_EQ(std::count(items.begin(), items.end(), "supplier " + kBig5Supplier + " done"), 2);
        EXPECT_EQ(std::count(items.begin(), items.end(), "supplier S1 done"), 2);
        EXPECT_EQ(std::count(items.begin(), items.end(), "supplier  done"), 0);
        // A supplier without its row, or with no row at all, is an item with nothing to change.
        EXPECT_EQ(std::count(items.begin(), items.end(), "supplier GONE done"), 1);
        EXPECT_EQ(std::count(items.begin(), items.end(), "supplier NOBODY done"), 1);
        EXPECT_EQ(std::count(items.begin(), items.end(), "bill " + kBig5Bill + " done"), 1);
    } else {
        EXPECT_EQ(items.size(), 1u);
    }
    EXPECT_EQ(itemsOf(perStatement->folder(), batchRun.id), items);
    const std::vector<std::string> windowCells = cellsOf(windowFolder, windowRun.id);
    EXPECT_EQ(!windowCells.empty(), c.recordsCells);
    EXPECT_EQ(cellsOf(perStatement->folder(), batchRun.id), windowCells);
    EXPECT_EQ(batchRun.valuesChanged, windowRun.valuesChanged);
    EXPECT_EQ(readCells(perStatement->folder()), window);

    for (const auto& [folder, run] : {std::pair(windowFolder, windowRun), std::pair(perStatement->folder(), batchRun)}) {
        SCOPED_TRACE(run.info.program);
        EXPECT_EQ(run.outcome, "done");
        EXPECT_FALSE(run.unfinished);
        // Exit code 1: the refusal comes from the command itself, as any
        // failure outside an item.
        const BatchResult resume = runBatch(folder, {"resume", std::to_string(run.id)});
        EXPECT_EQ(resume.exitCode, 1) << resume.output;
        EXPECT_TRUE(contains(resume.output, "Run " + std::to_string(run.id) + " has nothing left to resume"))
            << resume.output;
        EXPECT_EQ(lastRunOf(folder).id, run.id) << "a refused resume is no run";
    }

    arguments.pop_back();
    const std::unique_ptr<TestDatabase> allOrNothing = batchCopy(arguments);
    const journal::RunSummary wholeRun = lastRunOf(allOrNothing->folder());
    EXPECT_EQ(wholeRun.outcome, "done");
    EXPECT_FALSE(wholeRun.unfinished);
    EXPECT_EQ(itemsOf(allOrNothing->folder(), wholeRun.id), eachOnce(items));
    EXPECT_EQ(wholeRun.valuesChanged, windowRun.valuesChanged);
    EXPECT_EQ(readCells(allOrNothing->folder()), window);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchAgreesWithWindow, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tallyfix::test
