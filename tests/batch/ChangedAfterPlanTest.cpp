// All or nothing plans the items to come together in one snapshot and
// applies those plans; a colleague may change the rows of such a plan before
// its item's turn. Through the loopback test server: the run waits on a row
// another user holds in its first item, a colleague commits a change to the
// second item's rows (planned by then), and the held row is let go. The
// second item's write must meet the colleague's commit, and the item end as
// a fresh recalculation of the data as it is now, keep the colleague's
// change, and its journal entry must hold as "before" the values its write
// overwrote.

#include "BatchSupport.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "journal/JournalText.h"
#include "recalc/ValueText.h"
#include "support/Process.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace tallyfix::test {
namespace {

void execute(TSQLConnection& connection, const std::vector<std::string>& statements)
{
    TSQLQuery query("Colleague", &connection);
    for (const std::string& sql : statements) {
        query.SQL.Clear();
        query.SQL.Add(sql);
        query.ExecSQL();
    }
}

// The name readCells gives the cell: a payment line by its bill and number
// (the journal's key of a bill's line also holds the receiving bill).
std::string cellName(const journal::JournalCell& cell)
{
    recalc::RowKey row = cell.change.row;
    if (cell.change.table == "PAY_SUB" && row.columns.size() > 2)
        row.columns.resize(2);
    return cell.change.table + " " + row.text() + " " + cell.change.column;
}

// Whether another attachment's statement runs (waits) with this text in it.
bool statementRunning(const std::string& settingsFolder, const std::string& text)
{
    return !queryColumn(settingsFolder, "SELECT MON$STATEMENT_ID FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                                        "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                        "AND MON$SQL_TEXT CONTAINING '" + text + "'")
                .empty();
}

// Whether the run is seen, within a minute and while it runs, waiting in a
// statement with this text in it (the server's monitoring tables, read
// through the settings in `folder`).
bool seenWaiting(ChildProcess& run, const std::string& folder, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && run.waitForExit(std::chrono::milliseconds(20)) == -2)
        if (statementRunning(folder, text))
            return true;
    return false;
}

struct ChangeCase {
    const char* name;
    const char* command;      // "bill" or "supplier"
    const char* first;        // the item the run waits in
    const char* later;        // the item whose rows the colleague changes
    const char* hold;         // another user's uncommitted update of a row the first item writes
    const char* waitingText;  // in the first item's statement that waits for it
    std::vector<std::string> colleague;
    // A cell the colleague changed that the item only reads, and its value.
    const char* keptCell;
    const char* keptValue;
};

// Runs the case's command on a fresh database with the colleague's change
// made while the first item waits; checks the later item.
void checkChangedBeforeTurn(const ChangeCase& test)
{
    TestDatabase database(batchTestData(0, 0, 0));
    const std::string folder = database.folder();
    const std::string journalPath = folder + "/changes.sqlite";
    TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");
    const std::string colleagueFolder = folder + "/colleague";
    std::filesystem::create_directory(colleagueFolder);
    TestDatabase::writeSettings(colleagueFolder, database.serverPath(), "WaitOnLocks=False\n");

    const auto holder = connectionTo(folder);
    holder->OpenTransaction(dbx::ReadCommitted);
    execute(*holder, {test.hold});
    ChildProcess run({batchProgram(), "--settings", folder, test.command, test.first, test.later},
                     folder + "/batch.log", {"XDG_DATA_HOME=" + folder + "/data"});

    // Both items are planned before the first one's write waits for the
    // held row; only then does the colleague change the later one's rows.
    const bool waiting = seenWaiting(run, colleagueFolder, test.waitingText);
    Cells atTurn;
    if (waiting) {
        const auto colleague = connectionTo(colleagueFolder);
        execute(*colleague, test.colleague);
        colleague->setConnected(false);
        atTurn = readCells(folder);
    }
    holder->RollbackTransaction();
    holder->setConnected(false);
    const int exitCode = run.waitForExit(std::chrono::seconds(60));
    const std::string output = readTextFile(folder + "/batch.log");
    ASSERT_TRUE(waiting) << "the run never waited for the held row: " << output;
    ASSERT_EQ(exitCode, 0) << output;

    const Cells now = readCells(folder);
    EXPECT_EQ(now.at(test.keptCell), test.keptValue);
    const BatchResult preview = runBatch(folder, {test.command, test.later, "--dry-run"});
    EXPECT_TRUE(contains(preview.output, "would change 0 values")) << preview.output;

    // The later item's entry: each cell once, written, its value before
    // what the colleague left there, its value after what it holds now.
    journal::Journal journal(journalPath);
    const std::optional<int64_t> runId = journal.lastRun();
    ASSERT_TRUE(runId);
    std::set<std::string> recorded;
    for (const journal::JournalCell& cell : journal.cells(*runId)) {
        if (cell.item != test.later)
            continue;
        const std::string name = cellName(cell);
        SCOPED_TRACE(name);
        EXPECT_TRUE(recorded.insert(name).second) << "recorded twice";
        EXPECT_EQ(journal::cellStateName(cell.state), std::string("written"));
        ASSERT_TRUE(cell.change.before);
        EXPECT_EQ(recalc::exactText(*cell.change.before), atTurn.at(name));
        EXPECT_EQ(recalc::exactText(cell.change.after), now.at(name));
    }
    const std::string ownCell = std::string(test.command) == "bill"
                                    ? std::string("INSTORAGE_MASTER ") + test.later + " SURPLUS"
                                    : std::string("PROVIDER ") + test.later + " ADVPAY";
    EXPECT_TRUE(recorded.contains(ownCell)) << ownCell;
}

TEST(ChangedAfterPlan, TheItemIsAppliedAsPlannedOnTheRowsItsTransactionOverwrites)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    const ChangeCase cases[] = {
        {"a payment line's amount", "bill", "I2024020002", "I2024030004",
         "UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = 'I2024020002'", "EXECUTE BLOCK",
         {"UPDATE PAY_SUB SET PATCH_AMT = 8000 WHERE TRAN_BILLID = 'I2024030004'",
          "UPDATE INSTORAGE_MASTER SET SURPLUS = 777 WHERE MASTERBILLID = 'I2024030004'"},
         "PAY_SUB P2024040002/1 PATCH_AMT", "8000"},
        {"a receiving bill's starting balance", "bill", "I2024020002", "I2024030004",
         "UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = 'I2024020002'", "EXECUTE BLOCK",
         {"UPDATE INSTORAGE_MASTER SET NOW_PAY = 1600, SURPLUS = 777 WHERE MASTERBILLID = 'I2024030004'"},
         "INSTORAGE_MASTER I2024030004 NOW_PAY", "1600"},
        {"a payment bill's cash", "supplier", "A001", "A002",
         "UPDATE PROVIDER SET PROVIDER_NAME = 'held' WHERE PROVIDER_ID = 'A001'", "UPDATE PROVIDER",
         {"UPDATE PAY_MASTER SET CASH_AMT = 4000, OVER_PAY = 777 WHERE MASTERBILLID = 'P2024030007'",
          "UPDATE PROVIDER SET ADVPAY = 777 WHERE PROVIDER_ID = 'A002'"},
         "PAY_MASTER P2024030007 CASH_AMT", "4000"},
    };
    for (const ChangeCase& test : cases) {
        SCOPED_TRACE(test.name);
        checkChangedBeforeTurn(test);
    }
}

// A colleague holds rows the item writes, changes what its plan read and
// its own figures, and commits while the item's write waits: the write meets
// rows committed after its snapshot began. The item is planned again in a
// new snapshot and written on the colleague's figures; its journal entry is
// the second plan's, once, with the colleague's values as "before".
TEST(ChangedAfterPlan, AnItemWhoseRowsAreCommittedUnderItsWriteIsPlannedAgain)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    const struct {
        const char* name;
        const char* command;
        const char* key;
        std::vector<std::string> colleague; // its statements, committed while the item waits
        const char* waitingText;
        const char* keptCell; // what the colleague changed that the item only reads
        const char* keptValue;
        const char* overwrittenCell; // what the colleague stored that the item then overwrites
        const char* colleaguesValue;
    } cases[] = {
        {"a receiving bill", "bill", "I2024030004",
         {"UPDATE PAY_SUB SET PATCH_AMT = 8000, SURPLUS = 123 WHERE TRAN_BILLID = 'I2024030004'"},
         "EXECUTE BLOCK", "PAY_SUB P2024040002/1 PATCH_AMT", "8000", "PAY_SUB P2024040002/1 SURPLUS", "123"},
        {"a supplier", "supplier", "A002",
         {"UPDATE PAY_MASTER SET CASH_AMT = 4000, OVER_PAY = 321 WHERE MASTERBILLID = 'P2024030007'",
          "UPDATE PROVIDER SET PROVIDER_NAME = 'held' WHERE PROVIDER_ID = 'A002'"},
         "UPDATE PROVIDER", "PAY_MASTER P2024030007 CASH_AMT", "4000", "PAY_MASTER P2024030007 OVER_PAY", "321"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TestDatabase database(batchTestData(0, 0, 0));
        const std::string folder = database.folder();
        const std::string journalPath = folder + "/changes.sqlite";
        TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");

        const auto colleague = connectionTo(folder);
        colleague->OpenTransaction(dbx::ReadCommitted);
        execute(*colleague, test.colleague);
        ChildProcess run({batchProgram(), "--settings", folder, test.command, test.key}, folder + "/batch.log",
                         {"XDG_DATA_HOME=" + folder + "/data"});
        const bool waiting = seenWaiting(run, folder, test.waitingText);
        colleague->CommitTransaction();
        colleague->setConnected(false);
        const int exitCode = run.waitForExit(std::chrono::seconds(60));
        const std::string output = readTextFile(folder + "/batch.log");
        ASSERT_TRUE(waiting) << "the item never waited for the colleague's rows: " << output;
        ASSERT_EQ(exitCode, 0) << output;

        const Cells now = readCells(folder);
        EXPECT_EQ(now.at(test.keptCell), test.keptValue);
        const BatchResult preview = runBatch(folder, {test.command, test.key, "--dry-run"});
        EXPECT_TRUE(contains(preview.output, "would change 0 values")) << preview.output;

        journal::Journal journal(journalPath);
        const journal::RunSummary summary = *journal.run(*journal.lastRun());
        EXPECT_EQ(summary.outcome, "done");
        std::set<std::string> recorded;
        bool overwrittenSeen = false;
        for (const journal::JournalCell& cell : journal.cells(summary.id)) {
            const std::string name = cellName(cell);
            SCOPED_TRACE(name);
            EXPECT_TRUE(recorded.insert(name).second) << "recorded twice";
            EXPECT_EQ(journal::cellStateName(cell.state), std::string("written"));
            EXPECT_EQ(recalc::exactText(cell.change.after), now.at(name));
            if (name == test.overwrittenCell) {
                overwrittenSeen = true;
                ASSERT_TRUE(cell.change.before);
                EXPECT_EQ(recalc::exactText(*cell.change.before), test.colleaguesValue);
            }
        }
        EXPECT_TRUE(overwrittenSeen) << test.overwrittenCell;
    }
}

} // namespace
} // namespace tallyfix::test
