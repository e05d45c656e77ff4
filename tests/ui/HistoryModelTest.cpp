// The history's models over a real journal file, without a window: the runs
// of one database newest first and filtered, a large run's cells read a
// page at a time, sorted, and texts of the data shown in its encoding.

#include "journal/Journal.h"
#include "recalc/ValueText.h"
#include "support/Process.h"
#include "ui/DataText.h"
#include "ui/history/RunCellsModel.h"
#include "ui/history/RunListModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace tallyfix;
using namespace tallyfix::journal;
namespace fs = std::filesystem;

namespace {

// Records runs in a journal file made anew for each test, then reads them back through the
// journal's paged queries and through the run list and run cells models. Most tests write through
// the fixture's record, which takes a run from begin to end and returns its id; others call the
// journal's steps themselves to leave a run unfinished or to interleave two writers. The expected
// lists are built from those ids and row keys, so order, filtering and paging can be checked
// exactly. The models are locals of each test and so are gone before TearDown closes the journal
// they were given.
const std::string kDatabase = "db1:/data/payables.fdb";
// "廠商A" in Big5.
const std::string kBig5Supplier = "\xbc\x74\xb0\xd3" "A";

// A key of one column. The row column of the cells model is expected to show just its value, so
// the tests compare with the bare text.
recalc::RowKey key(const std::string& text)
{
    return recalc::RowKey{{{"MASTERBILLID", FieldValue(text)}}};
}

class HistoryModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = test::makeTempFolder("tallyfix-history");
        journal = std::make_unique<Journal>((fs::path(folder) / "journal.sqlite").string());
    }
    void TearDown() override
    {
        // The journal goes first so that its file is closed when the folder is removed; some
        // platforms refuse to delete an open file. The error code keeps a failed clean-up from
        // throwing.
        journal.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A run of `command` on `database` writing `plan` as one item, ended so.
    int64_t record(const std::string& command, const std::string& database, const recalc::ChangeSet& plan,
                   RunOutcome outcome = RunOutcome::Done, const std::string& item = "S1")
    {
        RunInfo info;
        info.program = "tallyfix-batch";
        info.command = command;
        info.item = item;
        info.database = database;
        info.account = "clerk";
        const int64_t id = journal->beginRun(info);
        // The item is announced with its plan, then confirmed with the same plan, all between
        // beginRun and endRun. Tests that need another state leave out or interleave these steps.
        journal->itemApplying(recalc::ItemKind::Supplier, item, plan);
        journal->itemApplied(recalc::ItemKind::Supplier, item, plan, {});
        journal->endRun(outcome);
        return id;
    }

    // Cell i changes from i to i + 0.5, so cell 3 goes from 3 to 3.5, and values rise in the order
    // written. keyOf picks the row keys independently, which lets a test make key order and value
    // order differ.
    static recalc::ChangeSet cellsOf(int count, const std::function<std::string(int)>& keyOf)
    {
        recalc::ChangeSet plan;
        for (int i = 0; i < count; ++i)
            plan.cells.push_back({"PAY_MASTER", key(keyOf(i)), "OVER_PAY", FieldValue(double(i)), FieldValue(i + 0.5)});
        return plan;
    }

    // Limits by database alone; the empty members leave the other conditions open until a test
    // fills them in.
    RunQuery query() const { return RunQuery{kDatabase, {}, {}, {}}; }

    std::string folder;
    std::unique_ptr<Journal> journal;
    ui::DataText big5{"BIG_5"};
};

QString text(const QAbstractItemModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

TEST_F(HistoryModels, ListsTheRunsOfItsDatabaseNewestFirstByCommandAndOutcome)
{
    const recalc::ChangeSet one = cellsOf(1, [](int) { return std::string("PM1"); });
    const int64_t supplier = record("supplier", kDatabase, one);
    // A run of another database in the midst of the others: it takes an id but must not turn up in
    // the lists below.
    record("supplier", "db2:/other.fdb", one);
    // Written as "Auto" while a later run says "auto"; the filter "auto" has to find both.
    const int64_t stoppedAuto = record("Auto", kDatabase, one, RunOutcome::Stopped);
    const int64_t bill = record("bill", kDatabase, one);
    const int64_t doneAuto = record("auto", kDatabase, one);

    struct Case {
        const char* command;
        const char* outcome;
        std::vector<int64_t> ids;
    };
    // Ids are listed newest first. "undo" matches no run and checks that an empty result gives a
    // count of 0 and no rows.
    const Case cases[] = {
        {"", "", {doneAuto, bill, stoppedAuto, supplier}},
        {"auto", "", {doneAuto, stoppedAuto}},
        {"auto", "stopped", {stoppedAuto}},
        {"", "done", {doneAuto, bill, supplier}},
        {"undo", "", {}},
    };
    ui::RunListModel model(*journal, big5, query());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + "/" + c.outcome);
        RunQuery filtered = query();
        filtered.command = c.command;
        filtered.outcome = c.outcome;
        EXPECT_EQ(journal->runCount(filtered), int64_t(c.ids.size()));
        std::vector<int64_t> paged;
        // Five pages of two, offsets 0 to 8, for at most four runs, so the later pages must come
        // back empty. Joining them shows a run that is repeated or lost at a page border.
        for (int64_t offset = 0; offset < 10; offset += 2)
            for (const RunSummary& run : journal->runPage(filtered, offset, 2))
                paged.push_back(run.id);
        EXPECT_EQ(paged, c.ids);

        // One model serves all cases, so each filter must replace the one before and not narrow it
        // further.
        model.setFilter(c.command, c.outcome);
        ASSERT_EQ(model.rowCount(), int(c.ids.size()));
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(text(model, row, ui::RunListModel::Id), QString::number(c.ids[row]));
    }
    model.setFilter("", "");
    EXPECT_EQ(model.rowOf(bill), 1);
    // The db2 run was recorded right after the supplier run, so its id is one higher; an id that
    // is not listed gives -1.
    EXPECT_EQ(model.rowOf(supplier + 1), -1) << "another database's run is not listed";
    // The journal holds "auto" in lower case here; the model shows one fixed wording for a
    // command, not the stored text.
    EXPECT_EQ(text(model, 0, ui::RunListModel::Command), QStringLiteral("Auto"));
    EXPECT_EQ(text(model, 1, ui::RunListModel::Command), QStringLiteral("調整"));
    EXPECT_EQ(text(model, 3, ui::RunListModel::Command), QStringLiteral("單一廠商調整"));
    EXPECT_EQ(text(model, 2, ui::RunListModel::Outcome), QStringLiteral("停止"));
    EXPECT_EQ(text(model, 0, ui::RunListModel::Cells), QStringLiteral("1"));
    EXPECT_EQ(model.headerData(ui::RunListModel::Outcome, Qt::Horizontal).toString(), QStringLiteral("結果"));
}

TEST_F(HistoryModels, MarksAnUnfinishedRun)
{
    RunInfo info;
    info.program = "Tallyfix";
    info.command = "auto";
    info.database = kDatabase;
    info.account = "clerk";
    journal->beginRun(info);
    // Two items are listed and neither is applied before the run stops. That remainder is what
    // sets this run apart from one merely stopped, and the outcome text says so.
    journal->itemsListed(recalc::ItemKind::Supplier, {"S1", "S2"});
    journal->endRun(RunOutcome::Stopped);
    ui::RunListModel model(*journal, big5, query());
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(text(model, 0, ui::RunListModel::Outcome), QStringLiteral("停止（未完成）"));
}

// 100,000 cells: the count at once, and only the pages of the rows shown read.
TEST_F(HistoryModels, ReadsALargeRunsCellsOnlyByThePagesShown)
{
    constexpr int count = 100000;
    const int64_t id = record("supplier", kDatabase,
                              cellsOf(count, [](int i) { return "PM" + std::to_string(i); }));
    ui::RunCellsModel model(*journal, big5);
    model.setRun(id);
    ASSERT_EQ(model.rowCount(), count);
    // The row count is known although no page has been read yet.
    EXPECT_EQ(model.pagesRead(), 0);
    // The first, middle and last rows, 0, 50000 and 99999, lie far enough apart to fall into three
    // different pages.
    for (const int row : {0, count / 2, count - 1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(text(model, row, ui::RunCellsModel::Row), QString("PM%1").arg(row));
        EXPECT_EQ(text(model, row, ui::RunCellsModel::Values),
                  QString::fromStdString(recalc::exactText(FieldValue(double(row)))) + QStringLiteral(" → ")
                      + QString::fromStdString(recalc::exactText(FieldValue(row + 0.5))));
        EXPECT_EQ(text(model, row, ui::RunCellsModel::State), QStringLiteral("已寫入"));
    }
    // Each row was asked for several columns but cost one page, so cells of a page already read
    // must not be read again.
    EXPECT_EQ(model.pagesRead(), 3);
    // One row past the end gives a null value instead of a read outside the run.
    EXPECT_TRUE(model.data(model.index(count, 0)).isNull());
}

// Two runs recorded at once by two programs: each run's cells come in
// pages of its own, in the order written either way, whether or not
// another run's cells lie between.
TEST_F(HistoryModels, PagesARunsCellsWithAnotherRunsBetween)
{
    // A second Journal on the same file stands in for the other program. Both runs are begun
    // before either writes, so their cells end up interleaved.
    Journal other(journal->path());
    RunInfo info;
    info.program = "tallyfix-batch";
    info.command = "supplier";
    info.database = kDatabase;
    info.account = "clerk";
    const int64_t mixed = journal->beginRun(info);
    const int64_t between = other.beginRun(info);
    // The writers take turns, three cells each: S0a, S0b, S1a, S1b, S2a, S2b. Each run gets nine
    // cells in three separate stretches, and the suffix in the key would give away a cell read
    // from the wrong run.
    for (int item = 0; item < 3; ++item)
        for (Journal* writer : {journal.get(), &other}) {
            const std::string supplier = "S" + std::to_string(item) + (writer == &other ? "b" : "a");
            const recalc::ChangeSet plan = cellsOf(3, [&](int i) { return supplier + "-" + std::to_string(i); });
            writer->itemApplying(recalc::ItemKind::Supplier, supplier, plan);
            writer->itemApplied(recalc::ItemKind::Supplier, supplier, plan, {});
        }
    journal->endRun(RunOutcome::Done);
    other.endRun(RunOutcome::Done);
    // Seven cells with no other run's between them, the plain case to compare with.
    const int64_t contiguous = record("supplier", kDatabase, cellsOf(7, [](int i) { return "PM" + std::to_string(i); }));

    for (const int64_t run : {mixed, between, contiguous})
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(std::to_string(run) + (descending ? " descending" : ""));
            std::vector<std::string> expected;
            for (const JournalCell& cell : journal->cells(run))
                expected.push_back(cell.change.row.text());
            if (descending)
                std::reverse(expected.begin(), expected.end());
            std::vector<std::string> paged;
            // Pages of two do not line up with the groups of three: the page at offset 2 holds the
            // last cell of one item and the first of the next, across the other run's cells. Nine
            // cells fill offsets 0 to 6, leave one at 8 and none at 10.
            for (int64_t offset = 0; offset < 12; offset += 2)
                for (const JournalCell& cell : journal->cellPage(run, {CellOrder::Written, descending}, offset, 2))
                    paged.push_back(cell.change.row.text());
            EXPECT_EQ(paged, expected);
            EXPECT_EQ(journal->cellCount(run), int64_t(expected.size()));
        }
}

TEST_F(HistoryModels, SortsARunsCellsByAColumn)
{
    // The values follow this order, PM3 = 0, PM1 = 1, PM4 = 2, PM2 = 3, so sorting by value gives
    // a different result from sorting by key.
    const std::vector<std::string> keys = {"PM3", "PM1", "PM4", "PM2"};
    const int64_t id = record("supplier", kDatabase, cellsOf(4, [&](int i) { return keys[i]; }));
    ui::RunCellsModel model(*journal, big5);
    model.setRun(id);
    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<const char*> rows;
    };
    // By Values descending the order is 3, 2, 1, 0, that is PM2, PM4, PM1, PM3. By Table all four
    // cells are equal, and ties must keep the order written.
    const Case cases[] = {
        {ui::RunCellsModel::Row, Qt::AscendingOrder, {"PM1", "PM2", "PM3", "PM4"}},
        {ui::RunCellsModel::Row, Qt::DescendingOrder, {"PM4", "PM3", "PM2", "PM1"}},
        {ui::RunCellsModel::Values, Qt::AscendingOrder, {"PM3", "PM1", "PM4", "PM2"}},
        {ui::RunCellsModel::Values, Qt::DescendingOrder, {"PM2", "PM4", "PM1", "PM3"}},
        {ui::RunCellsModel::Table, Qt::AscendingOrder, {"PM3", "PM1", "PM4", "PM2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column * 10 + c.order);
        model.sort(c.column, c.order);
        ASSERT_EQ(model.rowCount(), 4);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(text(model, row, ui::RunCellsModel::Row), QLatin1String(c.rows[row])) << row;
    }
}

TEST_F(HistoryModels, ShowsTheDatasTextsInItsEncoding)
{
    // The same raw Big5 bytes serve as the item's name and as the row key, so the run list and the
    // cells model each have to decode them for display.
    const int64_t id = record("supplier", kDatabase, cellsOf(1, [](int) { return kBig5Supplier; }),
                              RunOutcome::Done, kBig5Supplier);
    ui::RunListModel runs(*journal, big5, query());
    EXPECT_EQ(text(runs, 0, ui::RunListModel::Item), QStringLiteral("廠商A"));
    ui::RunCellsModel cells(*journal, big5);
    cells.setRun(id);
    EXPECT_EQ(text(cells, 0, ui::RunCellsModel::Row), QStringLiteral("廠商A"));
}

} // namespace
