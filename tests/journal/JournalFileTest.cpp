// The journal file on its own, without a database: what a run records, how
// it reads back (run lines, cells, CSV), what is left to resume, and the
// files it refuses. The Windows build, which finds no SQLite library under
// Wine, checks the error that names the library instead.

#include "journal/Journal.h"

#include "dbx/DatabaseAddress.h"
#include "journal/JournalText.h"
#include "journal/Platform.h"
#include "recalc/ValueText.h"
#include "support/Failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tallyfix;
using namespace tallyfix::journal;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// An apply ended by a lost connection: what it left is not known.
recalc::ApplyOutcome lostConnection()
{
    return {std::make_exception_ptr(EDatabaseError("lost", DatabaseErrorKind::LostConnection)), 0, true, {}};
}

recalc::RowKey key(const std::string& bill)
{
    return recalc::RowKey{{{"MASTERBILLID", FieldValue(bill)}}};
}

class JournalFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Other test runs on the machine may use the same names.
        folder = (fs::temp_directory_path() / ("tallyfix-journal-" + name + "-" + std::to_string(std::random_device()()))).string();
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (fs::path(folder) / "journal.sqlite").string();
#ifdef _WIN32
        // Under Wine no SQLite library is at hand (JournalLibrary checks the
        // error); with one beside the program these run.
        try {
            Journal probe(path);
        } catch (const EJournalError& error) {
            GTEST_SKIP() << error.message();
        }
#endif
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    RunInfo info(const std::string& command) const
    {
        RunInfo run;
        run.program = "tallyfix-batch";
        run.command = command;
        run.database = "db1:/data/payables.fdb";
        run.account = "clerk";
        return run;
    }

    std::string folder;
    std::string path;
};

TEST_F(JournalFile, ARunReadsBackWithItsCellsExactly)
{
    recalc::ChangeSet plan;
    const double sum = 0.1 + 0.2; // not 0.3: its shortest text has 17 digits
    plan.cells.push_back({"PAY_MASTER", key("PM1"), "OVER_PAY", FieldValue(1200.5), FieldValue(sum)});
    plan.cells.push_back({"PAY_MASTER", key("P\"M,2"), "PRE_PAY", FieldValue(), FieldValue(1180.0)});
    plan.cells.push_back({"PAY_MASTER", key("PM3"), "PRE_PAY", FieldValue(7.0), FieldValue(7.0)});
    int64_t id = 0;
    {
        Journal journal(path);
        id = journal.beginRun(info("supplier"));
        journal.itemApplying(recalc::ItemKind::Supplier, "S1", plan);
        journal.itemApplied(recalc::ItemKind::Supplier, "S1", plan, {});
        journal.endRun(RunOutcome::Done);
    }
    Journal journal(path);
    const std::vector<RunSummary> runs = journal.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, id);
    EXPECT_EQ(runs[0].info.command, "supplier");
    EXPECT_EQ(runs[0].info.database, "db1:/data/payables.fdb");
    EXPECT_EQ(runs[0].outcome, "done");
    EXPECT_FALSE(runs[0].ended.empty());
    EXPECT_EQ(runs[0].valuesChanged, 2) << "the cell that kept its value is not a change";
    EXPECT_EQ(runLine(runs[0]), std::to_string(id) + "  " + runs[0].started + "  clerk  supplier  2  done");

    const std::vector<JournalCell> cells = journal.cells(id);
    ASSERT_EQ(cells.size(), 3u);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].state, CellState::Written);
        EXPECT_EQ(cells[i].change.after, plan.cells[i].after) << i;
        EXPECT_EQ(cells[i].change.before, plan.cells[i].before) << i;
        EXPECT_EQ(cells[i].change.row.text(), plan.cells[i].row.text()) << i;
    }
    EXPECT_EQ(std::stod(recalc::exactText(cells[0].change.after)), sum);
    EXPECT_EQ(cellsCsv(cells), "item kind,item,table,row,column,before,after,state\r\n"
                               "supplier,S1,PAY_MASTER,PM1,OVER_PAY,1200.5,0.30000000000000004,written\r\n"
                               "supplier,S1,PAY_MASTER,\"P\"\"M,2\",PRE_PAY,,1180,written\r\n"
                               "supplier,S1,PAY_MASTER,PM3,PRE_PAY,7,7,written\r\n");
}

// Older versions recorded the window's automatic run as "Auto": such a run
// is left part-way and resumed as one recorded now.
class AnAutomaticRun : public JournalFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnAutomaticRun, LeftPartWayListsWhatIsLeftInOrder)
{
    Journal journal(path);
    const int64_t id = journal.beginRun(info(GetParam()));
    journal.itemsListed(recalc::ItemKind::ReceivingBill, {"B1", "B2", "B3"});
    journal.itemsListed(recalc::ItemKind::Supplier, {"S1", "S2", "S1"});
    const recalc::ChangeSet plan{{{"INSTORAGE_MASTER", key("B1"), "SURPLUS", FieldValue(-3.0), FieldValue(0.0)}}, {}};
    journal.itemApplying(recalc::ItemKind::ReceivingBill, "B1", plan);
    journal.itemApplied(recalc::ItemKind::ReceivingBill, "B1", plan, {});
    journal.itemApplying(recalc::ItemKind::ReceivingBill, "B2", plan);
    journal.itemApplied(recalc::ItemKind::ReceivingBill, "B2", plan, lostConnection());
    journal.endRun(RunOutcome::Failed, "lost");

    const auto left = journal.unfinishedItems(id);
    std::vector<std::string> keys;
    for (const ListedItem& item : left)
        keys.push_back((item.kind == recalc::ItemKind::Supplier ? "supplier " : "bill ") + item.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bill B2", "bill B3", "supplier S1", "supplier S2", "supplier S1"}));
    ASSERT_TRUE(journal.run(id)->unfinished);
    EXPECT_EQ(journal.newestUnfinishedRun(), id);
    const std::string line = runLine(*journal.run(id));
    EXPECT_NE(line.find(std::string("  clerk  ") + GetParam() + "  "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("  failed (unfinished)")) << line;
    const auto cells = journal.cells(id);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].state, CellState::Pending) << "a failed item's cells wait to be settled";

    // A run that resumes it takes over: the first is no longer unfinished.
    RunInfo resume = info("resume");
    resume.resumes = id;
    const int64_t second = journal.beginRun(resume);
    journal.itemsListed(recalc::ItemKind::ReceivingBill, {"B2"});
    journal.endRun(RunOutcome::Stopped);
    EXPECT_FALSE(journal.run(id)->unfinished);
    EXPECT_EQ(journal.newestUnfinishedRun(), second);
}

INSTANTIATE_TEST_SUITE_P(RecordedAs, AnAutomaticRun, ::testing::Values("auto", "Auto"));

// A failed item's cells are marked at once by what the program saw: those
// seen committed (statement by statement) written, the rest not written;
// only what a lost connection left unknown waits to be settled.
TEST_F(JournalFile, AFailedItemIsMarkedByWhatTheProgramSaw)
{
    const auto failure = std::make_exception_ptr(EDatabaseError("lock conflict", DatabaseErrorKind::LockConflict));
    const CellState P = CellState::Pending, W = CellState::Written, N = CellState::NotWritten;
    struct Case {
        const char* name;
        size_t committed;
        bool restUnknown;
        std::vector<CellState> states;
    };
    const Case cases[] = {
        {"its transaction rolled back", 0, false, {N, N, N}},
        {"two statements committed before the failure", 2, false, {W, W, N}},
        {"the connection lost under the commit", 0, true, {P, P, P}},
        {"the connection lost after two statements", 2, true, {W, W, P}},
    };
    Journal journal(path);
    const recalc::ChangeSet plan{{{"PAY_MASTER", key("PM1"), "PRE_PAY", FieldValue(1.0), FieldValue(2.0)},
                                  {"PAY_MASTER", key("PM1"), "OVER_PAY", FieldValue(3.0), FieldValue(4.0)},
                                  {"INSTORAGE_MASTER", key("B1"), "SURPLUS", FieldValue(-5.0), FieldValue(0.0)}},
                                 {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = journal.beginRun(info("bill"));
        journal.itemApplying(recalc::ItemKind::ReceivingBill, "B1", plan);
        journal.itemApplied(recalc::ItemKind::ReceivingBill, "B1", plan, {failure, c.committed, c.restUnknown, {}});
        std::vector<CellState> states;
        for (const JournalCell& cell : journal.cells(id)) {
            states.push_back(cell.state);
            EXPECT_EQ(cell.settledBy, SettledBy::Seen);
        }
        EXPECT_EQ(states, c.states);
        journal.endRun(RunOutcome::Stopped, "lock conflict");
    }
}

// A resume that ended before it listed its items (killed, or its journal
// stopped it) takes nothing over: the run it resumes is still unfinished.
TEST_F(JournalFile, AResumeThatNeverListedItsItemsLeavesTheRunResumable)
{
    Journal journal(path);
    const int64_t id = journal.beginRun(info("auto"));
    journal.itemsListed(recalc::ItemKind::ReceivingBill, {"B1", "B2"});
    journal.endRun(RunOutcome::Interrupted);
    RunInfo resume = info("resume");
    resume.resumes = id;
    journal.beginRun(resume);
    // Killed here: no items listed, no end.
    Journal later(path);
    EXPECT_TRUE(later.run(id)->unfinished);
    EXPECT_EQ(later.newestUnfinishedRun(), id);
    EXPECT_EQ(later.unfinishedItems(id).size(), 2u);
}

// Items recorded ahead in one transaction are taken in turn; those the run
// never reached leave no cells and are left to resume. A value one of them
// would have written is not the value before of anything after.
TEST_F(JournalFile, ItemsPlannedAheadAreTakenInTurnAndForgottenWhenNeverApplied)
{
    Journal journal(path);
    const int64_t id = journal.beginRun(info("auto"));
    journal.itemsListed(recalc::ItemKind::Supplier, {"S1", "S2", "S3"});
    // One payment bill's overpayment per supplier (a value the program
    // computes, written as planned).
    auto advance = [](const std::string& supplier, std::optional<FieldValue> before, double after) {
        return recalc::ChangeSet{
            {{"PAY_MASTER", key(supplier + "-P1"), "OVER_PAY", std::move(before), FieldValue(after)}}, {}};
    };
    const recalc::ChangeSet s1 = advance("S1", FieldValue(5.0), 1.0);
    const recalc::ChangeSet s2 = advance("S2", FieldValue(6.0), 2.0);
    const recalc::ChangeSet s3 = advance("S3", FieldValue(7.0), 3.0);
    journal.itemsPlanned({{recalc::ItemKind::Supplier, "S1", &s1},
                          {recalc::ItemKind::Supplier, "S2", &s2},
                          {recalc::ItemKind::Supplier, "S3", &s3}});
    ASSERT_EQ(journal.cells(id).size(), 3u) << "all three recorded before any apply";

    journal.itemApplying(recalc::ItemKind::Supplier, "S1", s1);
    journal.itemApplied(recalc::ItemKind::Supplier, "S1", s1, {});
    journal.itemApplying(recalc::ItemKind::Supplier, "S2", s2);
    journal.itemApplied(recalc::ItemKind::Supplier, "S2", s2, lostConnection());
    journal.endRun(RunOutcome::Failed, "lost");

    const std::vector<JournalCell> cells = journal.cells(id);
    ASSERT_EQ(cells.size(), 2u) << "S3 was never applied";
    EXPECT_EQ(cells[0].item, "S1");
    EXPECT_EQ(cells[0].state, CellState::Written);
    EXPECT_EQ(cells[1].item, "S2");
    EXPECT_EQ(cells[1].state, CellState::Pending);
    std::vector<std::string> left;
    for (const ListedItem& item : journal.unfinishedItems(id))
        left.push_back(item.key);
    EXPECT_EQ(left, (std::vector<std::string>{"S2", "S3"}));
    EXPECT_EQ(journal.run(id)->valuesChanged, 1);

    // Applied out of the recorded order: the records ahead are forgotten and
    // the item is recorded on its own, its value before not taken from them.
    const int64_t second = journal.beginRun(info("auto"));
    journal.itemsListed(recalc::ItemKind::Supplier, {"S1", "S2"});
    const recalc::ChangeSet unread = advance("S2", std::nullopt, 4.0);
    journal.itemsPlanned({{recalc::ItemKind::Supplier, "S1", &s1}, {recalc::ItemKind::Supplier, "S2", &s2}});
    journal.itemApplying(recalc::ItemKind::Supplier, "S2", unread);
    journal.itemApplied(recalc::ItemKind::Supplier, "S2", unread, {});
    journal.endRun(RunOutcome::Done);
    const std::vector<JournalCell> secondCells = journal.cells(second);
    ASSERT_EQ(secondCells.size(), 1u);
    EXPECT_EQ(secondCells[0].item, "S2");
    EXPECT_FALSE(secondCells[0].change.before) << "nothing read it, and the forgotten S2 never wrote it";
    EXPECT_EQ(secondCells[0].state, CellState::Written);

    // Applied in order but planned again with other figures (another user
    // changed its rows meanwhile): the entry holds what was applied.
    const int64_t third = journal.beginRun(info("auto"));
    journal.itemsListed(recalc::ItemKind::Supplier, {"S1", "S2"});
    journal.itemsPlanned({{recalc::ItemKind::Supplier, "S1", &s1}, {recalc::ItemKind::Supplier, "S2", &s2}});
    journal.itemApplying(recalc::ItemKind::Supplier, "S1", s1);
    journal.itemApplied(recalc::ItemKind::Supplier, "S1", s1, {});
    const recalc::ChangeSet replanned = advance("S2", FieldValue(6.5), 2.5);
    journal.itemApplying(recalc::ItemKind::Supplier, "S2", replanned);
    journal.itemApplied(recalc::ItemKind::Supplier, "S2", replanned, {});
    journal.endRun(RunOutcome::Done);
    const std::vector<JournalCell> thirdCells = journal.cells(third);
    ASSERT_EQ(thirdCells.size(), 2u) << "S2 once, as applied";
    EXPECT_EQ(thirdCells[1].item, "S2");
    EXPECT_EQ(thirdCells[1].change.before, FieldValue(6.5));
    EXPECT_EQ(thirdCells[1].change.after, FieldValue(2.5));
    EXPECT_EQ(thirdCells[1].state, CellState::Written);
    EXPECT_TRUE(journal.unfinishedItems(third).empty());

    // Failed whole and tried again (its rows were committed by another user
    // under its write): the failed attempt leaves nothing, the retry takes
    // the item's place in the list, and the item after it still takes its
    // entry made ahead.
    const int64_t fourth = journal.beginRun(info("auto"));
    journal.itemsListed(recalc::ItemKind::Supplier, {"S1", "S2", "S3"});
    journal.itemsPlanned({{recalc::ItemKind::Supplier, "S1", &s1},
                          {recalc::ItemKind::Supplier, "S2", &s2},
                          {recalc::ItemKind::Supplier, "S3", &s3}});
    journal.itemApplying(recalc::ItemKind::Supplier, "S1", s1);
    journal.itemApplied(recalc::ItemKind::Supplier, "S1", s1, {});
    journal.itemApplying(recalc::ItemKind::Supplier, "S2", s2);
    const auto conflict = std::make_exception_ptr(EDatabaseError("update conflict", DatabaseErrorKind::LockConflict));
    journal.itemApplied(recalc::ItemKind::Supplier, "S2", s2, {conflict, 0, false, {}});
    journal.itemRetrying(recalc::ItemKind::Supplier, "S2");
    journal.itemApplying(recalc::ItemKind::Supplier, "S2", replanned);
    journal.itemApplied(recalc::ItemKind::Supplier, "S2", replanned, {});
    journal.itemApplying(recalc::ItemKind::Supplier, "S3", s3);
    journal.itemApplied(recalc::ItemKind::Supplier, "S3", s3, {});
    journal.endRun(RunOutcome::Done);
    std::vector<std::string> recorded;
    for (const JournalCell& cell : journal.cells(fourth)) {
        recorded.push_back(cell.item + " " + recalc::exactText(*cell.change.before) + " -> " + recalc::exactText(cell.change.after));
        EXPECT_EQ(cell.state, CellState::Written) << cell.item;
    }
    // The retry's entry is made after the entries made ahead of it.
    EXPECT_EQ(recorded, (std::vector<std::string>{"S1 5 -> 1", "S3 7 -> 3", "S2 6.5 -> 2.5"}));
    EXPECT_TRUE(journal.unfinishedItems(fourth).empty());
    EXPECT_FALSE(journal.run(fourth)->unfinished);
}

// ---- Who runs a run ----

// A process id that no process has: above Linux's highest (2^22).
constexpr int64_t kNoProcess = 0x7ffffff0;

// A run recorded by this test is running; one whose recording process is gone,
// or whose id now belongs to a process started at another moment, is not,
// unless it was recorded on another machine. Runs recorded without the
// start (version 1) are judged by the id alone.
TEST_F(JournalFile, ARunIsRunningOnlyWhileItsOwnProcessIs)
{
    struct Case {
        const char* name;
        std::string change; // an UPDATE of the run's row, "" for none
        bool running;
    };
    const std::string gone = ", process = " + std::to_string(kNoProcess);
    const Case cases[] = {
        {"AsRecorded", "", true},
        {"SameIdAnotherStart", "UPDATE runs SET process_started = 'another boot/12345'", false},
        {"ProcessGone", "UPDATE runs SET outcome = 'running'" + gone, false},
        {"AnotherMachine", "UPDATE runs SET host = 'elsewhere', process_started = 'x'" + gone, true},
        {"AnotherMachineSameId", "UPDATE runs SET host = 'elsewhere', process_started = 'x'", true},
        {"WithoutStartSameId", "UPDATE runs SET host = NULL, process_started = NULL", true},
        {"WithoutStartGone", "UPDATE runs SET host = NULL, process_started = NULL" + gone, false},
        {"Ended", "UPDATE runs SET outcome = 'done'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        Journal journal(path);
        const int64_t id = journal.beginRun(info("auto"));
        {
            SqliteDatabase raw(path, false);
            if (!c.change.empty())
                raw.exec(c.change);
        }
        const RunSummary run = *journal.run(id);
        EXPECT_EQ(stillRunning(run), c.running);
        // The refusal names the run's process, machine and start.
        RunInfo who = info("undo");
        const std::string refusal = "run " + std::to_string(id) + " is still running: process "
                                    + std::to_string(run.process);
        Journal other(path);
        if (c.running) {
            const std::string message = test::failure<EJournalError>([&] { other.runToUndoOrResume(id, who, "undone"); });
            EXPECT_EQ(message.rfind(refusal, 0), 0u) << message;
            EXPECT_NE(message.find(", started " + run.started.substr(0, 19)), std::string::npos) << message;
        } else {
            EXPECT_EQ(other.runToUndoOrResume(id, who, "undone").id, id);
        }
    }
}

#ifndef _WIN32
TEST(JournalPlatform, AProcessStartIsKnownAndBelongsToThatProcess)
{
    const std::string own = platform::processStartTime(platform::processId());
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(platform::processStartTime(platform::processId()), own);
    EXPECT_NE(platform::processStartTime(1), own);
    EXPECT_EQ(platform::processStartTime(kNoProcess), "");
    EXPECT_FALSE(platform::hostName().empty());
}
#endif

// Undo and resume take a run of the database the settings lead to, however
// they spell it: a server's host, port and path, or the embedded file's full
// path. Runs recorded without an address compare the setting's text.
TEST_F(JournalFile, ARunIsTakenOnlyOnTheDatabaseItChanged)
{
    struct Settings {
        std::string database, hostName, port;
        std::string address() const { return dbx::DatabaseAddress(database, hostName, port).identity(); }
    };
    struct Case {
        const char* name;
        Settings recorded;
        bool recordedAddress;
        Settings now;
        bool same;
    };
    const std::string file = folder + "/payables.fdb";
    const Case cases[] = {
        {"PortInTheText", {"127.0.0.1/6393:/data/p.fdb", "", ""}, true, {"127.0.0.1:/data/p.fdb", "", "6393"}, true},
        {"HostAndPortSettings", {"127.0.0.1/6393:/data/p.fdb", "", ""}, true, {"/data/p.fdb", "127.0.0.1", "6393"},
         true},
        {"HostInCapitals", {"DB1/3051:/data/p.fdb", "", ""}, true, {"db1:/data/p.fdb", "", "3051"}, true},
        {"SameTextOtherPort", {"127.0.0.1:/data/p.fdb", "", "6393"}, true, {"127.0.0.1:/data/p.fdb", "", "6394"},
         false},
        {"SameTextOtherHost", {"/data/p.fdb", "db1", ""}, true, {"/data/p.fdb", "db2", ""}, false},
        {"EmbeddedAnotherSpelling", {file, "", ""}, true, {folder + "/sub/../payables.fdb", "", ""}, true},
        {"EmbeddedOrServer", {file, "", ""}, true, {"127.0.0.1:" + file, "", ""}, false},
        {"OldRunSameText", {"127.0.0.1:/data/p.fdb", "", "6393"}, false, {"127.0.0.1:/data/p.fdb", "", "6394"}, true},
        {"OldRunOtherText", {"127.0.0.1/6393:/data/p.fdb", "", ""}, false, {"127.0.0.1:/data/p.fdb", "", "6393"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        Journal journal(path);
        RunInfo recorded = info("auto");
        recorded.database = c.recorded.database;
        recorded.address = c.recordedAddress ? c.recorded.address() : "";
        const int64_t id = journal.beginRun(recorded);
        journal.endRun(RunOutcome::Done);
        EXPECT_EQ(journal.run(id)->info.address, recorded.address);

        RunInfo who = info("undo");
        who.database = c.now.database;
        who.address = c.now.address();
        if (c.same) {
            EXPECT_EQ(journal.runToUndoOrResume(id, who, "undone").id, id);
        } else {
            EXPECT_EQ(test::failure<EJournalError>([&] { journal.runToUndoOrResume(id, who, "undone"); }),
                      "Run " + std::to_string(id) + " changed the database " + c.recorded.database + ", not "
                          + c.now.database + ": it is not undone here");
        }
    }
}

// A journal of version 1 is brought to version 4 and its runs stay readable,
// judged by their process id and compared by their setting's text.
TEST_F(JournalFile, AVersionOneJournalIsBroughtUpAndItsRunsStayUsable)
{
    int64_t done = 0;
    int64_t killed = 0;
    {
        Journal journal(path);
        done = journal.beginRun(info("supplier"));
        const recalc::ChangeSet plan{{{"PAY_MASTER", key("PM1"), "OVER_PAY", FieldValue(1.5), FieldValue(2.5)}}, {}};
        journal.itemApplying(recalc::ItemKind::Supplier, "S1", plan);
        journal.itemApplied(recalc::ItemKind::Supplier, "S1", plan, {});
        journal.endRun(RunOutcome::Done);
        killed = journal.beginRun(info("auto"));
    }
    {
        // As version 1 left it: no host, start or address.
        SqliteDatabase raw(path, false);
        raw.exec("ALTER TABLE runs DROP COLUMN host; ALTER TABLE runs DROP COLUMN process_started; "
                 "ALTER TABLE runs DROP COLUMN database_address; ALTER TABLE items DROP COLUMN write_transaction; "
                 "ALTER TABLE cells DROP COLUMN settled; DROP INDEX runs_resumes; PRAGMA user_version = 1");
        raw.exec("UPDATE runs SET process = " + std::to_string(kNoProcess) + " WHERE id = "
                 + std::to_string(killed));
    }
    Journal journal(path);
    {
        SqliteDatabase raw(path, false);
        SqliteStatement version = raw.prepare("PRAGMA user_version");
        ASSERT_TRUE(version.step());
        EXPECT_EQ(version.integer(0), 4);
        SqliteStatement index = raw.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'runs_resumes'");
        ASSERT_TRUE(index.step());
        EXPECT_EQ(index.integer(0), 1) << "the index version 4 added";
    }
    const std::vector<RunSummary> runs = journal.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].info.database, "db1:/data/payables.fdb");
    EXPECT_EQ(runs[0].info.address, "");
    EXPECT_EQ(runs[0].host, "");
    ASSERT_EQ(journal.cells(done).size(), 1u);
    EXPECT_EQ(journal.cells(done)[0].change.after, FieldValue(2.5));
    EXPECT_FALSE(stillRunning(runs[1])) << "its process is gone";

    RunInfo who = info("undo");
    who.address = "db1/3050:/data/payables.fdb";
    EXPECT_EQ(journal.runToUndoOrResume(done, who, "undone").id, done);
    who.database = "db1/3050:/data/payables.fdb";
    EXPECT_FALSE(test::failure<EJournalError>([&] { journal.runToUndoOrResume(done, who, "undone"); }).empty());
    // New runs record the columns version 2 added.
    const int64_t next = journal.beginRun(info("bill"));
    EXPECT_EQ(journal.run(next)->host, platform::hostName());
    EXPECT_TRUE(stillRunning(*journal.run(next)));
}

TEST(JournalSettings, SettingsNameTheFileOrTurnItOff)
{
    const std::string settingsFolder = (fs::temp_directory_path() / "settings").string();
    for (const char* off : {"Off", "OFF", "off"})
        EXPECT_EQ(Journal::pathFromSetting(off, settingsFolder), std::nullopt) << off;
    EXPECT_EQ(Journal::pathFromSetting("", settingsFolder), Journal::defaultPath());
    const std::string named = (fs::temp_directory_path() / "audit.sqlite").string();
    EXPECT_EQ(Journal::pathFromSetting(named, settingsFolder), named);
    // A relative file is beside the settings file, wherever the program was started.
    EXPECT_EQ(Journal::pathFromSetting("logs/audit.sqlite", settingsFolder),
              (fs::path(settingsFolder) / "logs" / "audit.sqlite").string());
#ifdef _WIN32
    EXPECT_EQ(Journal::defaultPath(), std::string(std::getenv("APPDATA")) + "\\tallyfix\\journal.sqlite");
#else
    const std::string tail = "/tallyfix/journal.sqlite";
    EXPECT_EQ(Journal::defaultPath().substr(Journal::defaultPath().size() - tail.size()), tail);
#endif
}

#ifdef _WIN32
TEST(JournalLibrary, ALibraryThatCannotBeLoadedIsNamed)
{
    const std::string file = (fs::temp_directory_path() / "tallyfix-library-check.sqlite").string();
    try {
        Journal journal(file);
    } catch (const EJournalError& error) {
        const std::string message = error.message();
        EXPECT_NE(message.find("sqlite3.dll"), std::string::npos) << message;
        EXPECT_NE(message.find("winsqlite3.dll"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(file));
        return;
    }
    fs::remove(file);
    GTEST_SKIP() << "an SQLite library is at hand: the other tests use it";
}
#endif

#ifndef _WIN32
mode_t modeOf(const std::string& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The journal holds the payables' figures: the files it creates and the
// folders made for it are the account's alone, whatever the umask lets
// others read; SQLite's side files take the file's mode. A file that exists
// keeps its mode.
TEST_F(JournalFile, ItsFilesAndFoldersArePrivate)
{
    const mode_t savedMask = umask(022);
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    const std::string data = folder + "/data/share";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    {
        Journal journal(Journal::defaultPath());
        journal.beginRun(info("auto"));
        EXPECT_EQ(modeOf(data + "/tallyfix/journal.sqlite"), 0600u);
        for (const char* side : {"-wal", "-shm"})
            EXPECT_EQ(modeOf(data + "/tallyfix/journal.sqlite" + side), 0600u) << side;
        for (const std::string& made : {folder + "/data", data, data + "/tallyfix"})
            EXPECT_EQ(modeOf(made), 0700u) << made;

        // A file the settings name, in a folder that exists.
        Journal named(path);
        EXPECT_EQ(modeOf(path), 0600u);
    }
    const std::string existing = folder + "/existing.sqlite";
    { SqliteDatabase raw(existing, true); }
    ::chmod(existing.c_str(), 0640);
    { Journal journal(existing); }
    EXPECT_EQ(modeOf(existing), 0640u);
    if (saved)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    umask(savedMask);
}

TEST_F(JournalFile, TheDefaultFileFollowsXdgDataHomeAndIsCreatedWithItsFolders)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const std::string expected = folder + "/tallyfix/journal.sqlite";
    EXPECT_EQ(Journal::defaultPath(), expected);
    { Journal journal(Journal::defaultPath()); }
    EXPECT_TRUE(fs::is_regular_file(expected));
    // A relative value is not a data folder: the home's is used.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(Journal::defaultPath(), std::string(std::getenv("HOME")) + "/.local/share/tallyfix/journal.sqlite");
    if (saved)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
#endif

TEST_F(JournalFile, BadFilesAreRefusedWithTheirName)
{
    const std::string notSqlite = folder + "/notes.sqlite";
    writeFile(notSqlite, std::string(200, 'x') + "\nnot a journal\n");
    const std::string missingFolder = folder + "/missing/journal.sqlite";
    const std::string aFolder = folder;
    struct Case {
        std::string file;
        std::string reason;
    };
    for (const Case& bad : {Case{notSqlite, "not a database"}, Case{missingFolder, "unable to open"},
                            Case{aFolder, "unable to open"}}) {
        const std::string message = test::failure<EJournalError>([&] { Journal journal(bad.file); });
        EXPECT_NE(message.find(bad.file), std::string::npos) << message;
        EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
    }
    EXPECT_EQ(readFile(notSqlite), std::string(200, 'x') + "\nnot a journal\n") << "left as it was";
    EXPECT_FALSE(fs::exists(folder + "/missing"));
}

TEST_F(JournalFile, AJournalOfANewerVersionIsRefusedAndLeftAsItIs)
{
    {
        Journal journal(path);
        journal.beginRun(info("auto"));
        SqliteDatabase raw(path, false);
        raw.exec("PRAGMA user_version = 5");
    }
    const std::string before = readFile(path);
    const std::string message = test::failure<EJournalError>([&] { Journal journal(path); });
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("newer version"), std::string::npos) << message;
    EXPECT_EQ(readFile(path), before);
}

#ifndef _WIN32
// A file system of its own (root only, in a child process with a private
// mount namespace): full, or read-only.
int inSmallFileSystem(const std::string& folder, bool readOnly, const std::function<bool(const std::string&)>& check)
{
    const pid_t child = fork();
    if (child == 0) {
        const std::string mountPoint = folder + "/fs";
        fs::create_directories(mountPoint);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tallyfix-test", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(2);
        if (readOnly) {
            Journal(mountPoint + "/journal.sqlite");
            if (mount("tallyfix-test", mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                _exit(2);
        } else {
            // Fill it, leaving less than a journal needs.
            std::ofstream filler(mountPoint + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size()))
                ;
        }
        _exit(check(mountPoint + "/journal.sqlite") ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(JournalFile, AFullOrReadOnlyFileSystemStopsTheRunBeforeItStarts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    for (const bool readOnly : {false, true}) {
        const int result = inSmallFileSystem(folder, readOnly, [&](const std::string& file) {
            try {
                Journal journal(file);
                journal.beginRun(info("auto"));
            } catch (const EJournalError& error) {
                const std::string message = error.message();
                std::fprintf(stderr, "%s\n", message.c_str());
                // SQLite says "unable to open database file" for a
                // write-ahead journal it cannot share on a read-only mount.
                return message.find(file) != std::string::npos
                       && message.find("cannot be written") != std::string::npos
                       && (readOnly || message.find("disk is full") != std::string::npos);
            }
            return false;
        });
        if (result == 2)
            GTEST_SKIP() << "this system refuses a private mount (a container without the right)";
        EXPECT_EQ(result, 0) << (readOnly ? "read-only" : "full");
    }
}
#endif

} // namespace
