// The real program killed (SIGKILL) at several moments of "Auto": afterwards
// the journal, settled against the database, has an entry for every cell
// that changed and claims no value the database does not hold; its resume
// plan holds the items never completed, running them leaves the four tables
// equal to those of a run never interrupted, and undoing both runs gives
// back the tables as they were. The program works
// through the test server, so the test reads the same database meanwhile.

#include "JournalChecks.h"
#include "Reliability.h"

#include "journal/DatabaseCells.h"
#include "journal/Resume.h"
#include "journal/Undo.h"
#include "support/Process.h"
#include "support/TestServer.h"
#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace tallyfix::test {
namespace {

constexpr int kBills = 80;
constexpr int kSuppliers = 16;

std::string operatorProgram()
{
    return binDir() + "/tallyfix_journal_operator";
}

// Items the journal has seen completed so far, and whether one is being
// applied (its cells recorded, its writes under way); 0 and false before the
// file exists.
struct Progress {
    int64_t done = 0;
    bool applying = false;
};

Progress progressOf(const std::string& path)
{
    if (!std::filesystem::exists(path))
        return {};
    try {
        journal::SqliteDatabase db(path, false);
        journal::SqliteStatement count = db.prepare(
            "SELECT COUNT(*) FILTER (WHERE state = 'done'), COUNT(*) FILTER (WHERE state = 'pending') FROM items");
        return count.step() ? Progress{count.integer(0), count.integer(1) > 0} : Progress{};
    } catch (const journal::EJournalError&) {
        return {}; // still being created
    }
}

int64_t itemsDone(const std::string& path)
{
    return progressOf(path).done;
}

// When to kill: once `items` are done, and then either while the next item
// is being applied or `delay` later (somewhere in its plan or its writes).
struct Moment {
    int64_t items;
    bool whileApplying;
    std::chrono::milliseconds delay;
};

class KilledProgram : public WindowFixture {
protected:
    // One "Auto" never interrupted, on a copy: the tables to reach.
    static const Snapshot& reference()
    {
        static const Snapshot tables = [] {
            TestDatabase copy(demoData(kBills, kSuppliers));
            TestDatabase::writeSettings(copy.folder(), copy.path(), "Journal=Off\n");
            const int code = runProcess({operatorProgram(), copy.folder(), "auto"}, copy.folder() + "/log");
            EXPECT_EQ(code, 0) << readTextFile(copy.folder() + "/log");
            return snapshot(*openConnection(copy.folder()));
        }();
        return tables;
    }

    struct Killed {
        int64_t doneAtKill = 0;
    };

    // Runs "Auto" in the program and kills it at the moment.
    Killed killAt(TestDatabase& live, const std::string& journalPath, const Moment& moment)
    {
        ChildProcess program({operatorProgram(), live.folder(), "auto"}, live.folder() + "/operator.log");
        EXPECT_TRUE(program.started());
        Killed killed;
        for (Progress now; program.running(); now = progressOf(journalPath)) {
            killed.doneAtKill = now.done;
            if (now.done >= moment.items && (!moment.whileApplying || now.applying))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(moment.delay);
        ::kill(program.processId(), SIGKILL);
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(30)), -1)
            << "the run ended before it was killed: " << readTextFile(live.folder() + "/operator.log");
        return killed;
    }

    journal::RunInfo who(const std::string& databaseName) const
    {
        journal::RunInfo info;
        info.program = "tallyfix-batch";
        info.database = databaseName;
        info.account = journal::Journal::currentAccount();
        return info;
    }
};

TEST_F(KilledProgram, TheJournalAgreesWithTheDatabaseAndResumeFinishesTheRun)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    const Snapshot& uninterrupted = reference();
    // Moments: the first bills, the middle of the bills, the first suppliers,
    // late in the suppliers; inside an item's writes, or a little later.
    using std::chrono::milliseconds;
    for (const Moment moment : {Moment{1, true, milliseconds(0)}, Moment{kBills / 2, false, milliseconds(4)},
                                Moment{kBills + 2, true, milliseconds(0)},
                                Moment{kBills * 3 / 2, false, milliseconds(9)}}) {
        SCOPED_TRACE("killed after " + std::to_string(moment.items) + " items");
        closeWindow();
        TestDatabase live(demoData(kBills, kSuppliers));
        const std::string journalPath = live.folder() + "/journal.sqlite";
        const std::string databaseName = live.serverPath();
        TestDatabase::writeSettings(live.folder(), databaseName, "Journal=" + journalPath + "\n");
        const CellValues before = writableCells(*openConnection(live.folder()));
        const Snapshot original = snapshot(*openConnection(live.folder()));
        // What "Auto" will list: the bills, then their suppliers.
        std::vector<std::string> listed;
        for (const NegativeBill& bill : negativeBills(*openConnection(live.folder())))
            listed.push_back("bill " + bill.bill);
        for (const NegativeBill& bill : negativeBills(*openConnection(live.folder())))
            listed.push_back("supplier " + bill.supplier);
        ASSERT_EQ(listed.size(), size_t(2 * kBills));

        const Killed killed = killAt(live, journalPath, moment);
        RecordProperty("done at kill " + std::to_string(moment.items), int(killed.doneAtKill));

        // Settled against the database, the journal agrees with it.
        openWindow(live.folder());
        journal::Journal journal(journalPath);
        journal::DatabaseCells cells(*form->SQLConnection1);
        journal.setDatabaseCells(&cells);
        journal.settle(databaseName);
        const auto runs = journal.runs();
        ASSERT_EQ(runs.size(), 1u);
        const journal::RunSummary run = runs[0];
        EXPECT_EQ(run.outcome, "interrupted");
        EXPECT_TRUE(run.unfinished);
        const CellValues afterKill = writableCells(*form->SQLConnection1);
        expectJournalAgrees(journal.cells(run.id), before, afterKill);
        int notWritten = 0;
        for (const journal::JournalCell& cell : journal.cells(run.id))
            notWritten += cell.state == journal::CellState::NotWritten;
        RecordProperty("cells not written " + std::to_string(moment.items), notWritten);

        // The plan: the listed items from the first one not completed on.
        const int64_t done = itemsDone(journalPath);
        EXPECT_GE(done, killed.doneAtKill);
        ASSERT_LT(done, int64_t(listed.size()));
        std::vector<std::string> plan;
        for (const journal::ListedItem& item : journal::resumePlan(journal, run.id))
            plan.push_back((item.kind == recalc::ItemKind::Supplier ? "supplier " : "bill ") + item.key);
        EXPECT_EQ(plan, std::vector<std::string>(listed.begin() + done, listed.end()));
        EXPECT_EQ(journal.newestUnfinishedRun(), run.id);

        recalc::RecalcObserver observer;
        const recalc::DataComponents data{*form->SQLConnection1, *form->ClientDataSet1, *form->ClientDataSet2,
                                          *form->SQLQuery1, *form->SQLQuery2, *form->SQLQuery3};
        recalc::Recalculator recalculator(data, observer, queryFile);
        const journal::ResumeResult resumed =
            journal::resumeRun(journal, recalculator, *form->SQLConnection1, observer, run.id, who(databaseName));
        EXPECT_FALSE(resumed.stopped);
        EXPECT_EQ(resumed.itemsRun, plan.size());
        EXPECT_EQ(differences(uninterrupted, snapshot(*form->SQLConnection1)), std::vector<std::string>{});
        EXPECT_EQ(journal.run(resumed.resumeRun)->outcome, "done");
        EXPECT_FALSE(journal.run(run.id)->unfinished);
        EXPECT_EQ(journal.newestUnfinishedRun(), std::nullopt);
        expectJournalAgrees(journal.cells(resumed.resumeRun), afterKill, writableCells(*form->SQLConnection1));

        // Undoing the resume, then the killed run, gives back every cell.
        for (const int64_t undone : {resumed.resumeRun, run.id}) {
            const journal::UndoResult undo = journal::undoRun(journal, cells, undone, who(databaseName), false);
            EXPECT_TRUE(undo.left.empty()) << undo.left.front();
        }
        EXPECT_EQ(differences(original, snapshot(*form->SQLConnection1)), std::vector<std::string>{});
    }
}

} // namespace
} // namespace tallyfix::test
