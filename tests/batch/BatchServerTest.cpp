// tallyfix-batch against a second user through the loopback test server: a
// row another transaction holds fails its item after the lock timeout.

#include "BatchSupport.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "support/Process.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <thread>

namespace tallyfix::test {
namespace {

std::unique_ptr<TSQLConnection> otherUser(const std::string& folder)
{
    auto connection = std::make_unique<TSQLConnection>("OtherUser", folder);
    connection->ConnectionName = "Vantrel";
    return connection;
}

// A database on the test server with a row another user's open transaction
// holds while the batch program runs.
class HeldRow {
public:
    // `prepare` runs on the database before its cells are read and the row held.
    explicit HeldRow(const std::string& holdStatement,
                     const std::function<void(const std::string& folder)>& prepare = {})
        : m_database(batchTestData(0, 0, 0)), m_holder(otherUser(m_database.folder())),
          m_hold("Hold", m_holder.get())
    {
        TestDatabase::writeSettings(m_database.folder(), m_database.serverPath());
        if (prepare)
            prepare(m_database.folder());
        m_before = readCells(m_database.folder());
        m_holder->OpenTransaction(0);
        m_hold.SQL.Add(holdStatement);
        m_hold.ExecSQL();
    }

    const std::string& folder() const { return m_database.folder(); }

    // The program's exit code. The holder stays open until the run has
    // ended: a run that waited for it would still be running at the deadline.
    int runWhileHeld(std::vector<std::string> arguments, bool perStatement)
    {
        arguments.insert(arguments.begin(), {batchProgram(), "--settings", folder()});
        arguments.insert(arguments.end(), {"--lock-timeout", "1"});
        if (perStatement)
            arguments.push_back("--per-statement");
        // The journal goes into the test's folder, never the account's own.
        ChildProcess run(arguments, folder() + "/batch.log", {"XDG_DATA_HOME=" + folder() + "/data"});
        const int code = run.waitForExit(std::chrono::seconds(60));
        m_holder->RollbackTransaction();
        m_holder->setConnected(false);
        return code;
    }
    std::string output() const { return readTextFile(folder() + "/batch.log"); }
    Cells changed() const { return changedCells(m_before, readCells(folder())); }

private:
    TestDatabase m_database;
    std::unique_ptr<TSQLConnection> m_holder;
    TSQLQuery m_hold;
    Cells m_before;
};

// A payment line of I2024020002 held by another transaction: its bill fails
// after the lock timeout in the server's words and the next bill is done, in
// both commit modes; nothing waits for the holder to end.
TEST(BatchLockTimeout, ARowAnotherUserHoldsFailsTheItemAfterTheTimeout)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    for (const bool perStatement : {false, true}) {
        SCOPED_TRACE(perStatement ? "--per-statement" : "all or nothing");
        HeldRow held("UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = 'I2024020002'");
        EXPECT_EQ(held.runWhileHeld({"bill", "I2024020002", "I2024030004", "--keep-going"}, perStatement), 1);
        const std::string output = held.output();
        EXPECT_TRUE(contains(output, "failed: bill I2024020002: ")) << output;
        EXPECT_TRUE(contains(output, "update conflicts with concurrent update")) << output;

        const Cells changed = held.changed();
        EXPECT_EQ(changed.count("INSTORAGE_MASTER I2024030004 SURPLUS"), 1u);
        for (const auto& [cell, value] : changed)
            EXPECT_FALSE(contains(cell, "I2024020002") || contains(cell, "P2024030001")) << cell;

        // All or nothing plans both bills together; the first one's failure
        // ends that snapshot, and the second is planned again in its own.
        // The journal holds each cell once, as it ended.
        journal::Journal journal(held.folder() + "/data/tallyfix/journal.sqlite");
        const std::optional<int64_t> run = journal.lastRun();
        ASSERT_TRUE(run);
        std::set<std::string> recorded;
        size_t written = 0;
        for (const journal::JournalCell& cell : journal.cells(*run)) {
            const std::string name = cell.item + " " + cell.change.table + " " + cell.change.row.text() + " "
                                     + cell.change.column;
            SCOPED_TRACE(name);
            EXPECT_TRUE(recorded.insert(name).second) << "recorded twice";
            const bool heldBill = cell.item == "I2024020002";
            EXPECT_EQ(cell.state, heldBill ? journal::CellState::NotWritten : journal::CellState::Written);
            written += heldBill ? 0 : 1;
        }
        EXPECT_GT(written, 0u);
        EXPECT_TRUE(recorded.contains("I2024030004 INSTORAGE_MASTER I2024030004 SURPLUS"));
    }
}

// A supplier whose third bill another user holds: all or nothing writes
// none of its chain; statement by statement the bills before the held one
// stay stored, and the report tells the cells written from those that failed.
TEST(BatchLockTimeout, TheReportTellsWhatAFailedItemLeftWritten)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    for (const bool perStatement : {false, true}) {
        SCOPED_TRACE(perStatement ? "--per-statement" : "all or nothing");
        HeldRow held("UPDATE PAY_MASTER SET PROJ_ID = 'held' WHERE MASTERBILLID = 'P2024040002'");
        EXPECT_EQ(held.runWhileHeld({"supplier", "A001", "--report", held.folder() + "/r.csv"}, perStatement), 1);

        const Cells changed = held.changed();
        const auto rows = readReport(held.folder() + "/r.csv");
        EXPECT_EQ(reportCells(rows, "written"), changed);
        if (perStatement)
            EXPECT_EQ(changed, (Cells{{"PAY_MASTER P2024030001 PRE_PAY", "5000"},
                                      {"PAY_MASTER P2024030015 PRE_PAY", "5000"},
                                      {"PAY_MASTER P2024030015 OVER_PAY", "1500"}}));
        else
            EXPECT_TRUE(changed.empty());
        size_t failed = 0;
        for (const auto& row : rows)
            failed += row[7].rfind("failed: ", 0) == 0 && contains(row[7], "update conflicts");
        EXPECT_EQ(failed, perStatement ? 2u : 5u) << "P2024040002's PRE_PAY and A001's ADVPAY, or every cell";
    }
}

// A supplier whose chain is right but for its last bill's overpayment, while
// another user holds its first bill: all or nothing writes only the bill
// that changes and the supplier is done; statement by statement every bill is
// stored, as the window stores them, and the held one fails the supplier.
TEST(BatchLockTimeout, ABillAlreadyRightIsNotWrittenAllOrNothing)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    const auto oneBillWrong = [](const std::string& folder) {
        ASSERT_EQ(runBatch(folder, {"supplier", "A001"}).exitCode, 0);
        const auto connection = otherUser(folder);
        TSQLQuery spoil("Spoil", connection.get());
        spoil.SQL.Add("UPDATE PAY_MASTER SET OVER_PAY = 12345 WHERE MASTERBILLID = 'P2024040002'");
        spoil.ExecSQL();
    };
    for (const bool perStatement : {false, true}) {
        SCOPED_TRACE(perStatement ? "--per-statement" : "all or nothing");
        HeldRow held("UPDATE PAY_MASTER SET PROJ_ID = 'held' WHERE MASTERBILLID = 'P2024030001'", oneBillWrong);
        EXPECT_EQ(held.runWhileHeld({"supplier", "A001", "--report", held.folder() + "/r.csv"}, perStatement),
                  perStatement ? 1 : 0)
            << held.output();
        const Cells changed = held.changed();
        EXPECT_EQ(reportCells(readReport(held.folder() + "/r.csv"), "written"), changed);
        if (perStatement) {
            EXPECT_TRUE(contains(held.output(), "update conflicts with concurrent update")) << held.output();
            EXPECT_TRUE(changed.empty());
        } else {
            // Writing the held bill would have failed the supplier after the lock timeout.
            EXPECT_EQ(changed, (Cells{{"PAY_MASTER P2024040002 OVER_PAY", "0"}}));
        }
    }
}

} // namespace
} // namespace tallyfix::test
