// The real program killed (SIGKILL) at four moments of "Auto", each one an
// item's write waiting for a row the test holds (so the moment is exact:
// before the item's writes, or between its lines and its balance, its
// bills and its advance): afterwards
// the journal, settled against the database, has an entry for every cell
// that changed and claims no value the database does not hold; its resume
// plan holds the items never completed, running them leaves the four tables
// equal to those of a run never interrupted, and undoing both runs gives
// back the tables as they were. The program works
// through the test server, so the test reads the same database meanwhile.

#include "JournalChecks.h"
#include "Reliability.h"

#include "journal/DatabaseCells.h"
#include "journal/Settling.h"
#include "journal/Resume.h"
#include "run/Resume.h"
#include "journal/Undo.h"
#include "support/Process.h"
#include "support/TestServer.h"
#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Items the journal has completed; 0 before the file exists.
int64_t itemsDone(const std::string& path)
{
    if (!std::filesystem::exists(path))
        return 0;
    journal::SqliteDatabase db(path, false);
    journal::SqliteStatement count = db.prepare("SELECT COUNT(*) FROM items WHERE state = 'done'");
    return count.step() ? count.integer(0) : 0;
}

// Which rows of the held item another user holds: where its writes stop.
enum class Hold {
    Lines,    // a receiving bill's payment lines: nothing of the bill written
    Balance,  // its balance: its lines written, the balance not
    Chain,    // a supplier's payment bills: nothing of the supplier written
    Advance,  // its advance: its bills written, the advance not
};

// When to kill: while the item listed at `position` waits for its rows.
struct Moment {
    const char* name;
    size_t position;
    Hold hold;
};

// The statement that holds the rows of `key` (a bill number or a supplier code).
std::string holdStatement(Hold hold, const std::string& key)
{
    switch (hold) {
    case Hold::Lines: return "UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = '" + key + "'";
    case Hold::Balance: return "UPDATE INSTORAGE_MASTER SET SURPLUS = SURPLUS WHERE MASTERBILLID = '" + key + "'";
    case Hold::Chain: return "UPDATE PAY_MASTER SET PROJ_ID = 'held' WHERE PROVIDER_ID = '" + key + "'";
    case Hold::Advance: return "UPDATE PROVIDER SET ADVPAY = ADVPAY WHERE PROVIDER_ID = '" + key + "'";
    }
    return {};
}

// How many of `changed` are cells of `table` whose key names `key`.
size_t changedIn(const std::vector<std::string>& changed, const std::string& table, const std::string& key)
{
    size_t count = 0;
    for (const std::string& id : changed)
        count += id.starts_with(table + " ") && id.find(key) != std::string::npos;
    return count;
}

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

    // Runs "Auto" in the program while another user holds the rows of
    // `key` as `hold` says, and kills the program once its write is seen
    // waiting for them; the holder then lets go. Returns the items the
    // journal had marked done at the kill, -1 when it was never seen waiting.
    int64_t killWhileHeld(TestDatabase& live, const std::string& journalPath, Hold hold, const std::string& key)
    {
        auto holder = openConnection(live.folder());
        holder->OpenTransaction(0);
        TSQLQuery held("Hold", holder.get());
        held.SQL.Add(holdStatement(hold, key));
        held.ExecSQL();
        ChildProcess program({operatorProgram(), live.folder(), "auto"}, live.folder() + "/operator.log");
        EXPECT_TRUE(program.started());
        auto watcher = openConnection(live.folder());
        const bool waiting = pollUntil(
            [&] { return processesWaitingForARow(*watcher, {program.processId()}) == 1 || !program.running(); },
            std::chrono::seconds(120));
        EXPECT_TRUE(program.running()) << "the run ended before it waited for " << key << ": "
                                       << readTextFile(live.folder() + "/operator.log");
        EXPECT_TRUE(waiting) << "the run was not seen waiting for " << key << " within 120 s";
        if (!waiting || !program.running())
            return -1;
        const int64_t done = itemsDone(journalPath);
        ::kill(program.processId(), SIGKILL);
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(30)), -1);
        holder->RollbackTransaction();
        return done;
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
    const Moment moments[] = {
        {"the second bill's lines", 1, Hold::Lines},
        {"the middle bill's balance", kBills / 2, Hold::Balance},
        {"the third supplier's bills", kBills + 2, Hold::Chain},
        {"the last new supplier's advance", kBills + kSuppliers - 1, Hold::Advance},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(std::string("killed while waiting for ") + moment.name);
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
        // The held item is listed there for the first time: every item
        // before it is done when the run waits.
        const std::string& heldItem = listed.at(moment.position);
        ASSERT_EQ(std::find(listed.begin(), listed.end(), heldItem) - listed.begin(), ptrdiff_t(moment.position));
        const std::string key = heldItem.substr(heldItem.find(' ') + 1);

        const int64_t doneAtKill = killWhileHeld(live, journalPath, moment.hold, key);
        if (doneAtKill < 0)
            return;
        RecordProperty(std::string("done at kill, ") + moment.name, int(doneAtKill));

        // Settled against the database, the journal agrees with it.
        openWindow(live.folder());
        journal::Journal journal(journalPath);
        journal::DatabaseCells cells(*form->SQLConnection1);
        journal::settle(journal, cells, databaseName);
        const auto runs = journal.runs();
        ASSERT_EQ(runs.size(), 1u);
        const journal::RunSummary run = runs[0];
        EXPECT_EQ(run.outcome, "interrupted");
        EXPECT_TRUE(run.unfinished);
        const CellValues afterKill = writableCells(*form->SQLConnection1);
        expectJournalAgrees(journal.cells(run.id), before, afterKill);
        // The held item stopped where its rows were held.
        const std::vector<std::string> changed = changedCells(before, afterKill);
        switch (moment.hold) {
        case Hold::Lines:
            EXPECT_EQ(changedIn(changed, "PAY_SUB", key) + changedIn(changed, "INSTORAGE_MASTER", key), 0u);
            break;
        case Hold::Balance:
            EXPECT_GT(changedIn(changed, "PAY_SUB", key), 0u);
            EXPECT_EQ(changedIn(changed, "INSTORAGE_MASTER", key), 0u);
            break;
        case Hold::Chain:
            EXPECT_EQ(changedIn(changed, "PAY_MASTER", key + "-") + changedIn(changed, "PROVIDER", key), 0u);
            break;
        case Hold::Advance:
            EXPECT_GT(changedIn(changed, "PAY_MASTER", key + "-"), 0u);
            EXPECT_EQ(changedIn(changed, "PROVIDER", key), 0u);
            break;
        }
        int notWritten = 0;
        for (const journal::JournalCell& cell : journal.cells(run.id))
            notWritten += cell.state == journal::CellState::NotWritten;
        RecordProperty(std::string("cells not written, ") + moment.name, notWritten);

        // The plan: the listed items from the first one not completed on;
        // the journal marks an item done in its next transaction, so that is
        // the held one or one shortly before it.
        const int64_t done = itemsDone(journalPath);
        EXPECT_GE(done, doneAtKill);
        EXPECT_LE(done, int64_t(moment.position));
        ASSERT_LT(done, int64_t(listed.size()));
        std::vector<std::string> plan;
        for (const journal::ListedItem& item : journal::resumePlan(journal, run.id))
            plan.push_back((item.kind == recalc::ItemKind::Supplier ? "supplier " : "bill ") + item.key);
        EXPECT_EQ(plan, std::vector<std::string>(listed.begin() + done, listed.end()));
        EXPECT_EQ(journal.newestUnfinishedRun(), run.id);

        run::RunObserver observer;
        run::RunMode mode;
        mode.perStatement = true;
        mode.readsStoredValues = true;
        mode.raisesFailures = true;
        run::Engine engine(form->recalcData(), mode, observer, &journal, queryFile);
        const run::ResumeResult resumed = run::resumeRun(journal, engine, run.id, who(databaseName));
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
