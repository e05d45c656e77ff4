// What the change journal of the real tallyfix-batch says of an item, when
// the program saw it fail, when it was killed after the commit and before
// the mark, and when the journal cannot record an item: through the test
// server, a second connection holding a payment line as the seam.

#include "BatchSupport.h"
#include "JournalChecks.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "support/Process.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace tallyfix::test {
namespace {

const char* const kNegativeBills = "SELECT MASTERBILLID FROM INSTORAGE_MASTER WHERE SURPLUS < 0";

// The lines of `journal 1` after its head line.
std::vector<std::string> cellLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    std::getline(stream, line);
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// Runs `sql` through a connection of our own, committed.
void execute(const std::string& settingsFolder, const std::vector<std::string>& sql)
{
    auto connection = connectionTo(settingsFolder);
    TSQLQuery query("Colleague", connection.get());
    connection->OpenTransaction(0);
    for (const std::string& statement : sql) {
        query.SQL.Clear();
        query.SQL.Add(statement);
        query.ExecSQL();
    }
    connection->CommitTransaction();
    connection->setConnected(false);
}

// Another user's open transaction holding the payment lines of `bill`.
class HeldLines {
public:
    HeldLines(const std::string& settingsFolder, const std::string& bill) : m_connection(connectionTo(settingsFolder))
    {
        TSQLQuery hold("Hold", m_connection.get());
        m_connection->OpenTransaction(0);
        hold.SQL.Add("UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = '" + bill + "'");
        hold.ExecSQL();
    }
    ~HeldLines() { release(); }
    void release()
    {
        if (!m_connection)
            return;
        m_connection->RollbackTransaction();
        m_connection->setConnected(false);
        m_connection.reset();
    }

private:
    std::unique_ptr<TSQLConnection> m_connection;
};

// Waits (with a deadline) until `run` is seen waiting for a held row.
::testing::AssertionResult waitsForHeldRow(ChildProcess& run, const std::string& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (run.running() && writesUnderWay(folder, run.processId()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!run.running())
        return ::testing::AssertionFailure() << "the run ended before it waited for the held line";
    if (std::chrono::steady_clock::now() >= deadline)
        return ::testing::AssertionFailure() << "the run was not seen waiting for the held line within 120 s";
    return ::testing::AssertionSuccess();
}

// A bill failed on a held line ("stopped", exit 1) is "not written" at
// once: a colleague's run with another journal then repairs the bill to the
// same figures, and undoing the failed run leaves the repair alone.
TEST(BatchSettling, AFailedItemIsNotWrittenEvenWhenAnotherRunWritesTheSameFigures)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(batchTestData(3, 20, 12));
    const std::string folder = database.folder();
    TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + folder + "/mine.sqlite\n");
    const std::string colleague = makeTempFolder("tallyfix-colleague-");
    TestDatabase::writeSettings(colleague, database.serverPath(), "Journal=" + colleague + "/theirs.sqlite\n");
    const std::string bill = queryColumn(folder, kNegativeBills).at(0);
    const Cells before = readCells(folder);

    {
        HeldLines held(folder, bill);
        const BatchResult failed = runBatch(folder, {"bill", bill, "--lock-timeout", "1"});
        EXPECT_EQ(failed.exitCode, 1) << failed.output;
    }
    ASSERT_EQ(readCells(folder), before);
    const BatchResult repaired = runBatch(colleague, {"bill", bill});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    const Cells repairedCells = readCells(folder);
    ASSERT_NE(repairedCells, before);

    const BatchResult listing = runBatch(folder, {"journal", "1"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_TRUE(contains(listing.output, "stopped")) << listing.output;
    const std::vector<std::string> lines = cellLines(listing.output);
    ASSERT_FALSE(lines.empty()) << listing.output;
    for (const std::string& line : lines)
        EXPECT_TRUE(line.size() > 12 && line.compare(line.size() - 12, 12, " not written") == 0) << line;
    const BatchResult undo = runBatch(folder, {"undo", "1"});
    EXPECT_EQ(undo.exitCode, 0) << undo.output;
    EXPECT_EQ(readCells(folder), repairedCells) << undo.output;
    std::filesystem::remove_all(colleague);
}

// The program killed (SIGKILL) after its item committed and before the
// journal could mark it (the test holds the journal's write lock; the item's
// entry and transaction were recorded while it waited for a held line).
// Settled afterwards: written by its transaction; or, when a colleague has
// changed every row of the item since, by value, and the listing says so.
TEST(BatchSettling, AnItemKilledAfterItsCommitIsSettledByItsTransactionElseByValue)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    struct Case {
        const char* name;
        bool colleagueChangesTheRows;
    };
    const Case cases[] = {{"rows as the item left them", false}, {"rows changed since by a colleague", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database(batchTestData(3, 20, 12));
        const std::string folder = database.folder();
        const std::string journalPath = folder + "/changes.sqlite";
        TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");
        const std::string bill = queryColumn(folder, kNegativeBills).at(0);
        const Cells before = readCells(folder);

        HeldLines held(folder, bill);
        ChildProcess run({batchProgram(), "bill", bill, "--settings", folder, "--lock-timeout", "600"},
                         folder + "/batch.log");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(waitsForHeldRow(run, folder)) << readTextFile(folder + "/batch.log");
        journal::SqliteDatabase lock(journalPath, false);
        lock.exec("BEGIN IMMEDIATE");
        held.release();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (run.running() && readCells(folder) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(run.running()) << "the run ended before it could be killed: " << readTextFile(folder + "/batch.log");
        ASSERT_NE(readCells(folder), before) << "the item was not seen committed within 120 s";
        ::kill(run.processId(), SIGKILL);
        EXPECT_EQ(run.waitForExit(std::chrono::seconds(30)), -1);
        lock.exec("ROLLBACK");
        {
            journal::Journal journal(journalPath);
            for (const journal::JournalCell& cell : journal.cells(1))
                ASSERT_EQ(cell.state, journal::CellState::Pending) << "the mark was never written";
        }

        std::string balance;
        if (c.colleagueChangesTheRows) {
            execute(folder, {"UPDATE PAY_SUB SET REMARK = 'seen' WHERE TRAN_BILLID = '" + bill + "'",
                             "UPDATE INSTORAGE_MASTER SET SURPLUS = SURPLUS + 1 WHERE MASTERBILLID = '" + bill + "'"});
            balance = "INSTORAGE_MASTER " + bill + " SURPLUS ";
        }
        const BatchResult listing = runBatch(folder, {"journal", "1"});
        ASSERT_EQ(listing.exitCode, 0) << listing.output;
        const std::vector<std::string> lines = cellLines(listing.output);
        ASSERT_FALSE(lines.empty()) << listing.output;
        for (const std::string& line : lines) {
            const bool changedSince = !balance.empty() && line.rfind(balance, 0) == 0;
            const std::string state = !c.colleagueChangesTheRows ? " written (by its transaction)"
                                      : changedSince             ? " not written (by value)"
                                                                 : " written (by value)";
            EXPECT_TRUE(line.size() > state.size()
                        && line.compare(line.size() - state.size(), state.size(), state) == 0
                        && (state[1] == 'n' || !contains(line, "not written")))
                << line;
        }
        EXPECT_TRUE(contains(listing.output, "interrupted")) << listing.output;
    }
}

// An undo records its database transaction before it writes, as an item
// does: an undo whose program died between its commit and its mark (its
// cells left pending, its run still "running" by a process long gone, as
// the kill above leaves them) is settled by that transaction.
TEST(BatchSettling, AnUndoLeftPendingIsSettledByItsTransaction)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(batchTestData(3, 20, 12));
    const std::string folder = database.folder();
    const std::string journalPath = folder + "/changes.sqlite";
    TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");
    const std::string bill = queryColumn(folder, kNegativeBills).at(0);
    const BatchResult repaired = runBatch(folder, {"bill", bill});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    const BatchResult undo = runBatch(folder, {"undo", "1"});
    ASSERT_EQ(undo.exitCode, 0) << undo.output;
    {
        // The state a kill after the undo's commit leaves: this process's id
        // with another start time is a process that is gone.
        journal::SqliteDatabase file(journalPath, false);
        file.exec("UPDATE cells SET state = 'pending', settled = NULL "
                  "WHERE item IN (SELECT id FROM items WHERE run = 2)");
        file.exec("UPDATE runs SET outcome = 'running', ended = NULL, process = " + std::to_string(::getpid())
                  + ", process_started = 'long ago' WHERE id = 2");
    }
    const BatchResult listing = runBatch(folder, {"journal", "2"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_TRUE(contains(listing.output, "interrupted")) << listing.output;
    const std::vector<std::string> lines = cellLines(listing.output);
    ASSERT_FALSE(lines.empty()) << listing.output;
    const std::string state = " written (by its transaction)";
    for (const std::string& line : lines)
        EXPECT_TRUE(line.size() > state.size() && line.compare(line.size() - state.size(), state.size(), state) == 0)
            << line;
}

// The journal held by another process past its busy timeout while "auto"
// (with --keep-going) waits in its first bill: that bill, recorded before,
// commits; the next cannot record its transaction, so the command stops
// there with an error naming the journal, and nothing after is written.
// The journal, settled, agrees with the database.
TEST(BatchSettling, AJournalThatCannotRecordStopsTheCommandBeforeTheNextItem)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    const std::string data = batchTestData(3, 20, 12);
    TestDatabase firstOnly(data);
    TestDatabase::writeSettings(firstOnly.folder(), firstOnly.serverPath(), "Journal=Off\n");
    const std::string bill = queryColumn(firstOnly.folder(), kNegativeBills).at(0);
    const Cells before = readCells(firstOnly.folder());
    ASSERT_EQ(runBatch(firstOnly.folder(), {"bill", bill}).exitCode, 0);
    const Cells firstBillWrites = changedCells(before, readCells(firstOnly.folder()));

    TestDatabase database(data);
    const std::string folder = database.folder();
    const std::string journalPath = folder + "/changes.sqlite";
    TestDatabase::writeSettings(folder, database.serverPath(), "Journal=" + journalPath + "\n");
    ASSERT_EQ(queryColumn(folder, kNegativeBills).at(0), bill);
    const CellValues cellsBefore = [&] {
        auto connection = connectionTo(folder);
        connection->setConnected(true);
        return writableCells(*connection);
    }();

    HeldLines held(folder, bill);
    ChildProcess run({batchProgram(), "auto", "--keep-going", "--settings", folder, "--lock-timeout", "600"},
                     folder + "/batch.log");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(waitsForHeldRow(run, folder)) << readTextFile(folder + "/batch.log");
    {
        journal::SqliteDatabase lock(journalPath, false);
        lock.exec("BEGIN IMMEDIATE");
        held.release();
        const int code = run.waitForExit(std::chrono::seconds(240));
        lock.exec("ROLLBACK");
        const std::string output = readTextFile(folder + "/batch.log");
        ASSERT_NE(code, -2) << "the run did not end within 240 s: " << output;
        EXPECT_EQ(code, 1) << output;
        EXPECT_TRUE(contains(output, "tallyfix-batch: ") && contains(output, journalPath)) << output;
    }
    EXPECT_EQ(changedCells(before, readCells(folder)), firstBillWrites);

    ASSERT_EQ(runBatch(folder, {"journal"}).exitCode, 0);
    auto connection = connectionTo(folder);
    connection->setConnected(true);
    expectJournalAgrees(journal::Journal(journalPath).cells(1), cellsBefore, writableCells(*connection));
}

} // namespace
} // namespace tallyfix::test
