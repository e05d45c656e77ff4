// The change journal of the real tallyfix-batch program on fresh databases:
// what a writing run records, the journal's listing and report, undo and its
// dry run, a cell changed since an undone run, a journal file that cannot be
// used, and an "auto" interrupted by a signal then resumed.

#include "BatchSupport.h"
#include "JournalChecks.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "journal/JournalText.h"
#include "support/Process.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace tallyfix::test {
namespace {

// Takes one snapshot of the writable cells in the form the journal checks compare. The connection
// is opened for this one read and closed before returning, so no connection made here is still
// open when the program runs next.
CellValues writableCellsOf(const std::string& settingsFolder)
{
    auto connection = connectionTo(settingsFolder);
    connection->setConnected(true);
    CellValues cells = writableCells(*connection);
    connection->setConnected(false);
    return cells;
}

// A fresh embedded database with the batch data; the journal a file of the
// test's folder, named by the connection's "Journal" setting.
class BatchJournalTest : public testing::Test {
protected:
    // Call it first in a test: `folder()`, `cells()` and `batch()` all go through `database`,
    // which is null until then. A second call replaces the database and moves the journal path
    // into the new folder, so a test that loops over cases gets run 1 again in each. An empty
    // `databaseValue` stands for the path of the new database.
    void open(const std::string& databaseValue = {})
    {
        database = std::make_unique<TestDatabase>(batchTestData(3, 20, 12));
        // The folder belongs to the database just made, so this path has to be set after it and
        // before the settings that name it.
        journalPath = database->folder() + "/changes.sqlite";
        TestDatabase::writeSettings(folder(), databaseValue.empty() ? database->path() : databaseValue,
                                    "Journal=" + journalPath + "\n");
    }
    const std::string& folder() const { return database->folder(); }
    BatchResult batch(const std::vector<std::string>& arguments) { return runBatch(folder(), arguments); }
    Cells cells() { return readCells(folder()); }

    std::unique_ptr<TestDatabase> database;
    std::string journalPath;
};

// ---- What a run records ----

TEST_F(BatchJournalTest, EachWritingCommandIsARunWhoseCellsAreWhatTheDatabaseHolds)
{
    // `item` is the text the journal is expected to store for the run: the keys joined by one
    // space in the order given, or empty for "auto", which is given no keys.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* command;
        std::string item;
    };
    const Case cases[] = {
        {"Suppliers", {"supplier", supplierKey(0), supplierKey(2)}, "supplier", supplierKey(0) + " " + supplierKey(2)},
        {"Bills", {"bill", billKey(3), billKey(7)}, "bill", billKey(3) + " " + billKey(7)},
        {"Auto", {"auto"}, "auto", ""},
        {"AutoStatementByStatement", {"auto", "--per-statement"}, "auto", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        const CellValues before = writableCellsOf(folder());
        const BatchResult result = batch(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "[run 1]")) << result.output;
        EXPECT_FALSE(contains(result.output, "unfinished")) << result.output;
        // Read after the program has ended, so the journal is held against what the database
        // really kept and not against what the program printed.
        const CellValues now = writableCellsOf(folder());
        // A run that changed nothing would make the agreement check below say very little, so the
        // data must give each command something to change.
        EXPECT_FALSE(changedCells(before, now).empty());

        journal::Journal journal(journalPath);
        const std::vector<journal::RunSummary> runs = journal.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].info.program, "tallyfix-batch");
        EXPECT_EQ(runs[0].info.command, c.command);
        EXPECT_EQ(runs[0].info.item, c.item);
        EXPECT_EQ(runs[0].info.database, database->path());
        EXPECT_EQ(runs[0].outcome, "done");
        EXPECT_FALSE(runs[0].unfinished);
        // Both snapshots are needed: a recorded cell has an old value to match with the one and a
        // written value to match with the other.
        expectJournalAgrees(journal.cells(1), before, now);
    }
}

// A supplier run again finds its bills right. All or nothing leaves them
// alone and records only the advance (always stored: the database sums it);
// statement by statement stores every bill again, and records it.
TEST_F(BatchJournalTest, ASupplierRunRecordsTheCellsItWritesAndNoOthers)
{
    // `secondRunColumns` lists the columns the second run records, in journal order, with a bill's
    // two cells folded into one entry by the loop at the end of the test.
    struct Case {
        const char* name;
        std::vector<std::string> secondRunOptions;
        std::vector<std::string> secondRunColumns;
    };
    // One entry for each of the 20 bills expected to be stored again. Statement by statement the
    // list then has 21 entries, as the supplier's advance comes last.
    const std::vector<std::string> everyBill(20, "PRE_PAY OVER_PAY");
    std::vector<std::string> everyBillAndAdvance = everyBill;
    everyBillAndAdvance.push_back("ADVPAY");
    const Case cases[] = {
        {"AllOrNothing", {}, {"ADVPAY"}},
        {"StatementByStatement", {"--per-statement"}, everyBillAndAdvance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        const CellValues atStart = writableCellsOf(folder());
        ASSERT_EQ(batch({"supplier", supplierKey(1)}).exitCode, 0);
        const CellValues before = writableCellsOf(folder());
        // The first run records the bills it changes, each with a value changed.
        journal::Journal first(journalPath);
        const std::vector<journal::JournalCell> firstCells = first.cells(1);
        expectJournalAgrees(firstCells, atStart, before);
        // The smallest useful record is one bill's two cells and the advance. It is an ASSERT
        // because `back()` below needs a cell to be there.
        ASSERT_GE(firstCells.size(), 3u);
        EXPECT_EQ(firstCells.back().change.column, "ADVPAY");
        // A bill takes two neighbouring cells and the advance is the last one, so the loop steps
        // by two and stops short of it. With five cells it looks at 0 and 1, then 2 and 3, and
        // ends at 4 because 5 is not below 5. One cell of a pair may be unchanged, but not both.
        for (size_t bill = 0; bill + 1 < firstCells.size(); bill += 2)
            EXPECT_FALSE(firstCells[bill].change.unchanged() && firstCells[bill + 1].change.unchanged())
                << journal::cellLine(firstCells[bill]);

        std::vector<std::string> arguments{"supplier", supplierKey(1)};
        arguments.insert(arguments.end(), c.secondRunOptions.begin(), c.secondRunOptions.end());
        const BatchResult second = batch(arguments);
        ASSERT_EQ(second.exitCode, 0) << second.output;
        // Holds in both modes: statement by statement writes the bills again, but with the values
        // they already have.
        EXPECT_TRUE(changedCells(before, writableCellsOf(folder())).empty());

        journal::Journal journal(journalPath);
        std::vector<std::string> columns;
        // Folds a PRE_PAY directly followed by an OVER_PAY into one entry: PRE_PAY, OVER_PAY,
        // ADVPAY becomes "PRE_PAY OVER_PAY", "ADVPAY". An OVER_PAY without its partner stays an
        // entry of its own, so a half recorded bill makes the comparison fail.
        for (const journal::JournalCell& cell : journal.cells(2)) {
            EXPECT_EQ(cell.state, journal::CellState::Written) << journal::cellLine(cell);
            if (cell.change.column == "OVER_PAY" && !columns.empty() && columns.back() == "PRE_PAY")
                columns.back() += " OVER_PAY";
            else
                columns.push_back(cell.change.column);
        }
        EXPECT_EQ(columns, c.secondRunColumns);
    }
}

TEST_F(BatchJournalTest, ADryRunRecordsNothingAndJournalOffRecordsNothing)
{
    open();
    ASSERT_EQ(batch({"auto", "--dry-run"}).exitCode, 0);
    // Stronger than an empty journal: the file is not even created. `open()` only names it in the
    // settings.
    EXPECT_FALSE(std::filesystem::exists(journalPath));

    // From here the settings no longer name `journalPath`. The checks below therefore look in both
    // places, the file named before and the one used when nothing is set.
    TestDatabase::writeSettings(folder(), database->path(), "Journal=Off\n");
    const BatchResult result = batch({"auto"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(contains(result.output, "[run")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder() + "/data/tallyfix/journal.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(journalPath));
    // The journal's own commands need it.
    const BatchResult listing = batch({"journal"});
    EXPECT_EQ(listing.exitCode, 2);
    // `rfind` with position 0 can match at the very start only, so this asks whether the output
    // begins with the message.
    EXPECT_EQ(listing.output.rfind("tallyfix-batch: the change journal is off (Journal=Off", 0), 0u) << listing.output;
}

TEST_F(BatchJournalTest, WithoutASettingTheJournalIsInTheAccountsDataFolder)
{
    // Does not use `open()`, because that writes a "Journal" line and this test needs settings
    // without one.
    database = std::make_unique<TestDatabase>(batchTestData(1, 5, 3));
    TestDatabase::writeSettings(folder(), database->path());
    const BatchResult result = batch({"auto"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string file = folder() + "/data/tallyfix/journal.sqlite";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(journal::Journal(file).runs().size(), 1u);
}

// An "auto" that stops at a failing bill says how to finish it, and its run
// is recorded as stopped and unfinished; so is one that went past it.
TEST_F(BatchJournalTest, AnAutoThatStopsPartWayNamesTheResumeInItsSummary)
{
    // Both ways leave the run unfinished with exit code 1. They differ in the recorded outcome and
    // in whether the bills after the failing one were applied.
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing ? "--keep-going" : "stops");
        open();
        // The bill with a null amount fails its recalculation; negative, "auto" lists it.
        database->runSql("UPDATE INSTORAGE_MASTER SET SURPLUS = -5 WHERE MASTERBILLID = 'I2024030031';\n");
        std::vector<std::string> arguments{"auto"};
        if (keepGoing)
            arguments.push_back("--keep-going");
        const BatchResult result = batch(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "[run 1] unfinished: resume with tallyfix-batch resume 1"))
            << result.output;
        journal::Journal journal(journalPath);
        const std::optional<journal::RunSummary> run = journal.run(1);
        ASSERT_TRUE(run);
        // "done" here means the run got to the end of its list. It can still be unfinished, since
        // the failed bill remains, so the outcome alone does not tell whether there is something
        // to resume.
        EXPECT_EQ(run->outcome, keepGoing ? "done" : "stopped");
        EXPECT_TRUE(run->unfinished);
        const std::vector<journal::ListedItem> left = journal.unfinishedItems(1);
        // An ASSERT, because `front()` and `begin() + 1` below need at least one item.
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left.front().key, "I2024030031");
        // Bills planned with the failing one but never applied leave no cells.
        std::set<std::string> neverApplied;
        // Starts after the failing bill, which was tried, and takes receiving bills only, leaving
        // out the other kinds of item that remain.
        for (auto item = left.begin() + 1; item != left.end(); ++item)
            if (item->kind == recalc::ItemKind::ReceivingBill)
                neverApplied.insert(item->key);
        // With --keep-going every other bill was applied, so the set must be empty. Without it the
        // run stopped early, so the set must hold something, or the loop below would check
        // nothing.
        EXPECT_EQ(neverApplied.empty(), keepGoing);
        // A cell recorded for one of these bills would claim a write that did not happen, and an
        // undo would then try to put it back.
        for (const journal::JournalCell& cell : journal.cells(1))
            EXPECT_EQ(neverApplied.count(cell.item), 0u) << cell.item;
    }
}

// ---- Reading ----

TEST_F(BatchJournalTest, TheListingHasOneRunALineAndARunsChangesAsLinesOrCsv)
{
    open();
    ASSERT_EQ(batch({"supplier", supplierKey(1)}).exitCode, 0);
    ASSERT_EQ(batch({"auto"}).exitCode, 0);

    journal::Journal journal(journalPath);
    const BatchResult listing = batch({"journal"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    const std::vector<std::string> lines = linesOf(listing.output);
    const std::vector<journal::RunSummary> runs = journal.runs();
    ASSERT_EQ(lines.size(), 2u) << listing.output;
    // Runs are listed in the order they were made and numbered from 1, so the line at index 0
    // starts with "1" and two spaces.
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(lines[i], journal::runLine(runs[i]));
        EXPECT_TRUE(lines[i].starts_with(std::to_string(i + 1) + "  ")) << lines[i];
        EXPECT_GT(runs[i].valuesChanged, 0);
    }
    EXPECT_TRUE(contains(lines[0], "supplier " + supplierKey(1)));
    EXPECT_TRUE(contains(lines[1], "auto"));

    const std::vector<journal::JournalCell> cells = journal.cells(2);
    ASSERT_FALSE(cells.empty());
    const BatchResult changes = batch({"journal", "2"});
    ASSERT_EQ(changes.exitCode, 0) << changes.output;
    const std::vector<std::string> changeLines = linesOf(changes.output);
    // One line for the run itself and one for each cell; the loop below therefore compares line `i
    // + 1` with cell `i`.
    ASSERT_EQ(changeLines.size(), cells.size() + 1) << changes.output;
    EXPECT_EQ(changeLines[0], lines[1]);
    for (size_t i = 0; i < cells.size(); ++i)
        EXPECT_EQ(changeLines[i + 1], journal::cellLine(cells[i]));

    const std::string report = folder() + "/run2.csv";
    const BatchResult csv = batch({"journal", "2", "--report", report});
    ASSERT_EQ(csv.exitCode, 0) << csv.output;
    // The first check compares the whole text of the report. The next one reads it back as a table
    // and finds one row for each cell, so a value cannot have split a row in two.
    EXPECT_EQ(readTextFile(report), journal::cellsCsv(cells));
    EXPECT_EQ(readReport(report).size(), cells.size());
}

struct BadRun {
    const char* name;
    std::vector<std::string> arguments;
    // A part of the expected output, not all of it; it is looked for anywhere in the text.
    const char* message;
};

TEST_F(BatchJournalTest, ABadRunArgumentEndsWithExitCodeTwo)
{
    open();
    // One real run must exist. Then "undo 7" is refused for its number and "undo 1 1" for having
    // two ids, and not because the journal is empty.
    ASSERT_EQ(batch({"auto"}).exitCode, 0);
    const Cells before = cells();
    const BadRun cases[] = {
        {"NoSuchRun", {"undo", "7"}, "has no run 7"},
        {"NotANumber", {"journal", "first"}, "not 'first'"},
        {"UndoWithoutARun", {"undo"}, "'undo' needs at least one run id\n"},
        {"TwoRuns", {"undo", "1", "1"}, "at most one run id"},
        {"ReportWithoutARun", {"journal", "--report", folder() + "/r.csv"}, "--report needs a run"},
        {"ResumeDryRun", {"resume", "--dry-run"}, "does not take --dry-run"},
    };
    for (const BadRun& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchResult result = batch(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
    }
    // Checked once after all the cases: none of them wrote a cell, and the next check shows that
    // none was recorded as a run.
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(journal::Journal(journalPath).runs().size(), 1u);
}

// ---- Undo ----

TEST_F(BatchJournalTest, UndoLastPutsBackEveryCellOfAnAutoAndADryRunChangesNothing)
{
    open();
    const Cells before = cells();
    ASSERT_EQ(batch({"auto"}).exitCode, 0);
    const Cells afterAuto = cells();
    // Without a change by "auto" the undo below would pass while doing nothing.
    ASSERT_NE(afterAuto, before);

    const BatchResult preview = batch({"undo", "last", "--dry-run"});
    ASSERT_EQ(preview.exitCode, 0) << preview.output;
    EXPECT_EQ(cells(), afterAuto);
    EXPECT_TRUE(contains(preview.output, "would put back")) << preview.output;
    // The preview is not recorded. If it were, it would be the last run, and the real "undo last"
    // below would take it in place of the "auto".
    EXPECT_EQ(journal::Journal(journalPath).runs().size(), 1u);

    const BatchResult undo = batch({"undo", "last"});
    ASSERT_EQ(undo.exitCode, 0) << undo.output;
    EXPECT_EQ(cells(), before);
    // The preview promises as many lines as the undo then prints, though the wording differs.
    EXPECT_EQ(linesOf(undo.output).size(), linesOf(preview.output).size());
    EXPECT_TRUE(contains(undo.output, "[run 2]")) << undo.output;

    // The undo is a run of its own: undoing it gives the auto's figures back.
    const BatchResult again = batch({"undo", "last"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(cells(), afterAuto);
}

TEST_F(BatchJournalTest, UndoLeavesTheItemOfACellChangedSinceWholeListsItAndEndsWithOne)
{
    open();
    const Cells before = cells();
    ASSERT_EQ(batch({"bill", billKey(4), billKey(5)}).exitCode, 0);
    const Cells afterRun = cells();
    // The name of a cell in the `Cells` map: table, key and column with single spaces between
    // them. The program prints cells in the same form, so the name also serves to build the
    // expected message.
    const std::string changed = "INSTORAGE_MASTER " + billKey(4) + " SURPLUS";
    // The run must have written this cell, or there would be nothing to undo in it and no conflict
    // to report.
    ASSERT_NE(afterRun.at(changed), before.at(changed));
    // Made directly on the database, so the journal knows nothing of it. The undo can notice it
    // only by comparing the present value with the one the run wrote.
    database->runSql("UPDATE INSTORAGE_MASTER SET SURPLUS = 12345.5 WHERE MASTERBILLID = '" + billKey(4) + "';\n");

    const BatchResult undo = batch({"undo", "1"});
    EXPECT_EQ(undo.exitCode, 1) << undo.output;
    EXPECT_TRUE(contains(undo.output, "changed since the run: " + changed + " now 12345.5, run wrote "
                                          + afterRun.at(changed)))
        << undo.output;
    // The other cells of that bill are left with it, the other bill is put back.
    const std::string sameBillLine = "left with receiving bill " + billKey(4) + ": PAY_SUB ";
    EXPECT_TRUE(contains(undo.output, sameBillLine)) << undo.output;
    const Cells now = cells();
    EXPECT_EQ(now.at(changed), "12345.5");
    int restoredOfOtherBill = 0;
    // Each cell but the edited one has one right value: that of the run if it belongs to the
    // edited bill, that from before the run otherwise. Cells of neither bill fall in the second
    // group and must simply not have moved.
    for (const auto& [cell, value] : before) {
        if (cell == changed)
            continue;
        const bool ofChangedBill = contains(cell, billKey(4));
        EXPECT_EQ(now.at(cell), ofChangedBill ? afterRun.at(cell) : value) << cell;
        // Adds 1 for a cell outside the edited bill that the run had changed, and 0 for the rest.
        // The total shows that the undo really had something to put back.
        restoredOfOtherBill += !ofChangedBill && afterRun.at(cell) != value;
    }
    EXPECT_GT(restoredOfOtherBill, 0) << "the run must have changed the other bill too";
}

TEST_F(BatchJournalTest, UndoOfARunAlreadyUndoneSaysWhichRunUndidIt)
{
    open();
    ASSERT_EQ(batch({"bill", billKey(4)}).exitCode, 0);
    const BatchResult first = batch({"undo", "1"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const Cells undone = cells();

    const BatchResult again = batch({"undo", "1"});
    // Code 1, as for a conflict: the run exists and may be undone, but its values were not put
    // back this time. A run that cannot be taken at all gives 2.
    EXPECT_EQ(again.exitCode, 1) << again.output;
    int alreadyUndone = 0;
    for (const std::string& line : linesOf(again.output)) {
        // The values differ from what run 1 wrote because run 2 put them back, so they must not be
        // reported as someone's later change.
        EXPECT_FALSE(contains(line, "changed since the run")) << line;
        alreadyUndone += line.starts_with("already undone by run 2: ");
    }
    // The first undo printed one line for each value and a closing summary, which the minus one
    // takes off. If it printed five lines, four values must now be reported as already undone.
    EXPECT_EQ(alreadyUndone, int(linesOf(first.output).size()) - 1) << again.output;
    EXPECT_TRUE(contains(again.output, "undo: put back 0 values of run 1")) << again.output;
    EXPECT_EQ(cells(), undone);
}

// ---- Who may undo or resume a run ----

// The run's program was killed and the system has since given its process
// id to another process (this test): the run is settled as interrupted, its
// pending cells compared with the database, and it can be undone.
TEST_F(BatchJournalTest, ARunWhoseProcessIdNowBelongsToAnotherProcessIsInterrupted)
{
    open();
    const Cells before = cells();
    ASSERT_EQ(batch({"supplier", supplierKey(0)}).exitCode, 0);
    {
        // The block closes this handle on the journal before the program opens the same file.
        journal::SqliteDatabase raw(journalPath, false);
        // The process id is that of this test, so a check of the id alone would find a live
        // process. The start mark does not fit that process, and this is what shows the run's own
        // program is gone.
        raw.exec("UPDATE runs SET outcome = 'running', ended = NULL, process = " + std::to_string(getpid())
                 + ", process_started = 'an earlier boot/1'");
        // The database already holds the run's values, so settling has to find out by comparison
        // that these pending cells were written. If they were taken as not written, the undo below
        // would leave them in place.
        raw.exec("UPDATE cells SET state = 'pending'");
    }
    // Listing is enough to settle the run: the outcome and the cell states read below have been
    // changed in the file itself.
    const BatchResult listing = batch({"journal"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_TRUE(contains(listing.output, "interrupted")) << listing.output;
    journal::Journal journal(journalPath);
    EXPECT_EQ(journal.run(1)->outcome, "interrupted");
    for (const journal::JournalCell& cell : journal.cells(1))
        EXPECT_NE(cell.state, journal::CellState::Pending) << journal::cellLine(cell);

    const BatchResult undo = batch({"undo", "1"});
    ASSERT_EQ(undo.exitCode, 0) << undo.output;
    EXPECT_EQ(cells(), before);
}

// A relative "Journal" setting names a file beside the settings file, not in
// the folder the program was started from.
TEST_F(BatchJournalTest, ARelativeJournalSettingIsBesideTheSettingsFile)
{
    open();
    // The folder is made here, because the program is not expected to make it: a journal path with
    // a missing folder is an error.
    std::filesystem::create_directory(folder() + "/audit");
    TestDatabase::writeSettings(folder(), database->path(), "Journal=audit/changes.sqlite\n");
    const std::string elsewhere = makeTempFolder("tallyfix-elsewhere-");
    const std::filesystem::path started = std::filesystem::current_path();
    // The program is started from this process and inherits its current folder, so this is what
    // makes the two places differ.
    std::filesystem::current_path(elsewhere);
    const BatchResult result = batch({"auto"});
    // Put back before any check, since the current folder belongs to the whole process and other
    // tests run in it too.
    std::filesystem::current_path(started);
    // An EXPECT, so that a failure still goes on to remove the second folder below.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string file = folder() + "/audit/changes.sqlite";
    // Has to come before that folder is removed, or it would hold whatever the program did.
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/audit"));
    std::filesystem::remove_all(elsewhere);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(journal::Journal(file).runs().size(), 1u);
}

// An "auto" held by another user's lock on every supplier is still running,
// its bills done: "undo" and "resume" of it are refused with exit code 2,
// naming its process, and write nothing. Once it has ended, it is undone.
TEST(BatchJournalRunning, UndoAndResumeOfARunStillRunningAreRefused)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(batchTestData(3, 20, 12));
    const std::string folder = database.folder();
    const std::string journalPath = folder + "/changes.sqlite";
    TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");
    const Cells before = readCells(folder);

    auto holder = std::make_unique<TSQLConnection>("OtherUser", folder);
    holder->ConnectionName = "Vantrel";
    TSQLQuery hold("Hold", holder.get());
    holder->OpenTransaction(0);
    // Sets each name to itself: no value changes, but every supplier row is locked until the
    // transaction ends.
    hold.SQL.Add("UPDATE PROVIDER SET PROVIDER_NAME = PROVIDER_NAME");
    hold.ExecSQL();

    // The long lock timeout keeps the run waiting on the suppliers while the test looks at it;
    // with a short one it could give up and end by itself.
    ChildProcess run({batchProgram(), "auto", "--settings", folder, "--lock-timeout", "600"}, folder + "/auto.log",
                     {"XDG_DATA_HOME=" + folder + "/data"});
    ASSERT_TRUE(run.started());
    // Running, and a supplier's cells recorded: it writes no supplier until the holder ends.
    journal::Journal journal([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(journalPath) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return journalPath;
    }());
    // True once run 1 has recorded a PROVIDER cell, which means it has finished with the bills and
    // reached the first locked row.
    const auto supplierRecorded = [&] {
        for (const journal::JournalCell& cell : journal.cells(1))
            if (cell.change.table == "PROVIDER")
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ends when the cell is recorded, when the run has ended or when time is up. The two ASSERTs
    // after it accept the first of these alone.
    while (run.running() && !supplierRecorded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(supplierRecorded()) << readTextFile(folder + "/auto.log");
    ASSERT_TRUE(run.running());
    const journal::RunSummary running = *journal.run(1);
    ASSERT_EQ(running.outcome, "running");
    const Cells held = readCells(folder);
    ASSERT_NE(held, before) << "its bills are done";

    // The refusal must name the process, its host and when it started. The start time is compared
    // by its first 19 characters.
    const std::string refusal = "run 1 is still running: process " + std::to_string(run.processId()) + " on "
                                + running.host + ", started " + running.started.substr(0, 19);
    // The first list spells out its type so that the compiler can deduce the type of the whole;
    // the shorter ones are then converted to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"undo", "last"}, {"undo", "1"}, {"resume", "1"}}) {
        SCOPED_TRACE(arguments[0]);
        const BatchResult refused = runBatch(folder, arguments);
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_TRUE(contains(refused.output, refusal)) << refused.output;
    }
    // Compared with the state while the run waits, not with the start: its bills are already
    // committed, and a refused undo must leave them.
    EXPECT_EQ(readCells(folder), held);
    EXPECT_EQ(journal.runs().size(), 1u) << "no undo or resume was recorded";
    EXPECT_TRUE(run.running());

    // Gives up the locks, so the waiting run can write its suppliers and end normally. The undo
    // below is accepted for that reason alone; the journal has not been touched in between.
    holder->RollbackTransaction();
    holder->setConnected(false);
    EXPECT_EQ(run.waitForExit(std::chrono::seconds(120)), 0) << readTextFile(folder + "/auto.log");
    const BatchResult undo = runBatch(folder, {"undo", "last"});
    EXPECT_EQ(undo.exitCode, 0) << undo.output;
    EXPECT_EQ(readCells(folder), before);
}

// Runs of a server database are told apart by host, port and path as the
// driver connects: the same database named by "HostName" and "Server Port"
// is undone; the same "Database" text with another "Server Port" (a second
// server, where the same path is another database) is refused before
// anything is written.
TEST(BatchJournalDatabase, UndoTakesTheServerDatabaseHoweverNamedAndRefusesAnotherPort)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(batchTestData(3, 20, 12));
    const std::string folder = database.folder();
    const std::string journalLine = "Journal=" + folder + "/changes.sqlite\n";
    const std::string address = serverAddress();
    // The address has the form host/port, so the port is what follows the slash: "localhost/3050"
    // gives "3050".
    const std::string port = address.substr(address.find('/') + 1);
    TestDatabase::writeSettings(folder, "127.0.0.1:" + database.path(), journalLine + "Server Port=" + port + "\n");
    const Cells before = readCells(folder);
    ASSERT_EQ(runBatch(folder, {"auto"}).exitCode, 0);
    const Cells afterAuto = readCells(folder);
    ASSERT_NE(afterAuto, before);

    {
        // The second server lives for this block only. Its port differs while the "Database" text
        // stays the same, so the port is the one thing that can tell the two databases apart.
        PrivateServer other;
        const std::string otherPort = other.address().substr(other.address().find('/') + 1);
        TestDatabase::writeSettings(folder, "127.0.0.1:" + database.path(),
                                    journalLine + "Server Port=" + otherPort + "\n");
        const BatchResult refused = runBatch(folder, {"undo", "last"});
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        // Both names in the message read the same, as it shows the "Database" text without the
        // port.
        EXPECT_TRUE(contains(refused.output, "Run 1 changed the database 127.0.0.1:" + database.path() + ", not 127.0.0.1:"
                                                 + database.path() + ": it is not undone here"))
            << refused.output;
    }

    // The same database as in the first settings, now with the host in a setting of its own and a
    // bare path. Run 1 was recorded under the other spelling and must still be recognised.
    TestDatabase::writeSettings(folder, database.path(), journalLine + "HostName=127.0.0.1\nServer Port=" + port + "\n");
    EXPECT_EQ(readCells(folder), afterAuto) << "the refused undo wrote nothing";
    const BatchResult undo = runBatch(folder, {"undo", "last"});
    ASSERT_EQ(undo.exitCode, 0) << undo.output;
    EXPECT_EQ(readCells(folder), before);
    // Two and not three: the refused undo left no run behind.
    EXPECT_EQ(journal::Journal(folder + "/changes.sqlite").runs().size(), 2u) << "the auto and the undo";
}

// ---- A journal that cannot be used ----

TEST_F(BatchJournalTest, AJournalThatCannotBeUsedStopsBeforeAnyWriteNamingTheFile)
{
    open();
    const Cells before = cells();
    const std::string notSqlite = folder() + "/not-a-journal.sqlite";
    // Plain text where SQLite expects its own file header. The end of the test checks that the
    // program did not overwrite it.
    writeTextFile(notSqlite, std::string(4096, 'x'));
    const std::string folderAsFile = folder() + "/a-folder";
    std::filesystem::create_directory(folderAsFile);
    const std::string newer = folder() + "/newer.sqlite";
    {
        // A sound SQLite file with a version number far above what the program is expected to
        // know. The block closes it before the program tries to open it.
        journal::SqliteDatabase db(newer, true);
        db.exec("PRAGMA user_version = 99");
    }
    for (const std::string& path : {notSqlite, folder() + "/missing/folder/journal.sqlite", folderAsFile, newer}) {
        SCOPED_TRACE(path);
        TestDatabase::writeSettings(folder(), database->path(), "Journal=" + path + "\n");
        // The reading commands are included: "journal" and "undo" need the file as much as a run
        // that writes to it.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"auto"}, {"supplier", supplierKey(0)}, {"journal"}, {"undo", "last"}}) {
            const BatchResult result = batch(arguments);
            EXPECT_EQ(result.exitCode, 2) << result.output;
            EXPECT_TRUE(contains(result.output, path)) << result.output;
            // The message alone, not the kind of error.
            EXPECT_EQ(result.output.rfind("tallyfix-batch: ", 0), 0u) << result.output;
            EXPECT_FALSE(contains(result.output, "EJournalError")) << result.output;
        }
        // Asked after all four commands for each path, so a write made before the journal was
        // opened would show here.
        EXPECT_EQ(cells(), before);
    }
    EXPECT_EQ(readTextFile(notSqlite), std::string(4096, 'x'));
}

// ---- Interrupted by a signal, and resumed ----

// SIGTERM or SIGINT while "auto" waits in its first bill for a payment line
// another user holds (the seam: the other user's open transaction), in
// both commit modes: once the holder lets go, that bill is written whole and
// no item after it is touched; the journal has the run "interrupted", the
// program says how to resume it and ends with 128 + the signal; "resume"
// then leaves the tables of a run never interrupted.
TEST(BatchJournalInterrupted, TheItemUnderWayEndsWholeAndResumeFinishesTheRun)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    // One data set for all the databases below. Their cells can be compared with each other only
    // because they start out equal.
    const std::string data = batchTestData(4, 5, 12);
    const std::string negativeBills = "SELECT MASTERBILLID FROM INSTORAGE_MASTER WHERE SURPLUS < 0";
    // What the whole run writes, and what its first bill alone writes.
    TestDatabase whole(data);
    TestDatabase::writeSettings(whole.folder(), whole.serverPath(), "Journal=Off\n");
    // The first row as the server gives it, which is the bill "auto" starts with. `at` throws if
    // the data has no negative bill.
    const std::string firstBill = queryColumn(whole.folder(), negativeBills).at(0);
    const Cells before = readCells(whole.folder());
    ASSERT_EQ(runBatch(whole.folder(), {"auto"}).exitCode, 0);
    const Cells wholeRun = readCells(whole.folder());
    TestDatabase firstOnly(data);
    TestDatabase::writeSettings(firstOnly.folder(), firstOnly.serverPath(), "Journal=Off\n");
    // Runs the first bill alone in a second database, since the whole run above gives no way to
    // tell which of its changes belong to that bill.
    ASSERT_EQ(runBatch(firstOnly.folder(), {"bill", firstBill}).exitCode, 0);
    const Cells firstBillWrites = changedCells(before, readCells(firstOnly.folder()));
    ASSERT_FALSE(firstBillWrites.empty());

    struct Case {
        const char* name;
        int signal;
        bool perStatement;
    };
    const Case cases[] = {{"SIGTERM, all or nothing", SIGTERM, false}, {"SIGINT, --per-statement", SIGINT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database(data);
        const std::string folder = database.folder();
        const std::string journalPath = folder + "/changes.sqlite";
        TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");
        // The lock below is aimed at this bill. If the order differed here, the run would finish
        // other bills before it waited, and the comparison after the signal would be wrong.
        ASSERT_EQ(queryColumn(folder, negativeBills).at(0), firstBill);

        auto holder = connectionTo(folder);
        {
            // The query ends with the block, before its connection is closed, while the
            // transaction and its locks stay open.
            TSQLQuery hold("Hold", holder.get());
            holder->OpenTransaction(0);
            // The rows stay locked until the rollback. The text "held" is then gone with it, so it
            // cannot show up in the comparisons.
            hold.SQL.Add("UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = '" + firstBill + "'");
            hold.ExecSQL();
        }
        std::vector<std::string> arguments{batchProgram(), "auto", "--settings", folder, "--lock-timeout", "600"};
        if (c.perStatement)
            arguments.push_back("--per-statement");
        ChildProcess run(arguments, folder + "/batch.log");
        ASSERT_TRUE(run.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Waits until the server shows a write of this process under way. The first bill meets the
        // held lines, so that write stays there to be seen.
        while (run.running() && writesUnderWay(folder, run.processId()) == 0
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Two ASSERTs tell apart the two ways of not getting there: the run ended early, or it was
        // not seen waiting in time.
        ASSERT_TRUE(run.running()) << "the run ended before it waited for the held line: "
                                   << readTextFile(folder + "/batch.log");
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the run was not seen waiting for the held line within 120 s";

        ::kill(run.processId(), c.signal);
        // After the signal, not before: the run must learn of the signal while it is still inside
        // the first bill. Let go earlier, it could go on to further bills and the set of written
        // cells would be left to chance.
        holder->RollbackTransaction();
        holder->setConnected(false);
        const int code = run.waitForExit(std::chrono::seconds(120));
        const std::string output = readTextFile(folder + "/batch.log");
        // `waitForExit` gives -2 when time runs out, so a hang is reported as such and not as a
        // wrong exit code.
        ASSERT_NE(code, -2) << "the run did not end within 120 s of the signal: " << output;
        // With the usual numbers this is 143 for SIGTERM (15) and 130 for SIGINT (2).
        EXPECT_EQ(code, 128 + c.signal) << output;
        EXPECT_TRUE(contains(output, "interrupted: resume with tallyfix-batch resume 1")) << output;
        // Equality covers both halves of the rule: a missing cell means the bill was cut short, an
        // extra one means a later item was begun.
        EXPECT_EQ(changedCells(before, readCells(folder)), firstBillWrites);
        {
            // The block closes the journal before "resume" opens and writes it.
            journal::Journal journal(journalPath);
            EXPECT_EQ(journal.run(1)->outcome, "interrupted");
            EXPECT_TRUE(journal.run(1)->unfinished);
        }

        // Without a run id, so the program has to find the unfinished run itself.
        const BatchResult resumed = runBatch(folder, {"resume"});
        EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
        EXPECT_EQ(readCells(folder), wholeRun);
        // The resume must also settle run 1 in the journal, or a further "resume" would take it up
        // again.
        EXPECT_FALSE(journal::Journal(journalPath).run(1)->unfinished);
    }
}

} // namespace
} // namespace tallyfix::test
