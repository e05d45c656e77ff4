// The transactions behind statements run outside an explicit one: the guard
// of an explicit transaction, the end of each item and of a command, the kinds
// of the server's errors, and a snapshot of its own for each statement under
// RepeatableRead. The other user works through a second attachment: in this
// process on the embedded engine, or through the loopback test server.

#include "DataComponents.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace tallyfix;
using namespace tallyfix::test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs a statement the way the commands do: text, named values, committed
// as it returns when no explicit transaction is open.
void run(TSQLQuery& query, const std::string& sql,
         std::initializer_list<std::pair<const char*, FieldValue>> values = {})
{
    query.Close();
    query.SQL.Clear();
    query.SQL.Add(sql);
    for (const auto& [name, value] : values)
        query.ParamByName(name).setValue(value);
    query.ExecSQLUncounted();
}

std::string advance(Probe& probe, const char* supplier)
{
    return probe.column(std::string("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = '") + supplier
                        + "'")
        .at(0);
}

class Transactions : public DataTest {
protected:
    // The transactions the program's attachment has open, read or read-write.
    int64_t openTransactions(const char* readOnly)
    {
        return std::stoll(probe
                              ->column("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = "
                                       + attachment + " AND MON$READ_ONLY = " + readOnly)
                              .at(0));
    }
    void findAttachment()
    {
        TSQLQuery& query = form->SQLQuery1;
        query.Close();
        query.SQL.Clear();
        query.SQL.Add("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
        query.Open();
        attachment = std::to_string(static_cast<int64_t>(query.Fields().at(0)->value().toDouble()));
        query.Close();
    }
    std::string attachment;
};

TEST_F(Transactions, GuardRollsBackOnAnyErrorAndLaterStatementsAreCommittedAsTheyReturn)
{
    TSQLConnection& connection = *form->SQLConnection1;
    try {
        TransactionGuard guard(connection, connection.IsolationSetting());
        run(form->SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 1 WHERE PROVIDER_ID = 'P1'");
        throw std::runtime_error("not a database error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(connection.TransactionActive());
    EXPECT_EQ(advance(*probe, "P1"), "0");

    run(form->SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 2 WHERE PROVIDER_ID = 'P1'");
    EXPECT_EQ(advance(*probe, "P1"), "2") << "outside a transaction: committed as it returns";
}

// The read-only transaction holds back no clean-up of old record versions,
// the auto-commit one does: an item's end ends the latter once it has lived
// a second, and going idle ends both. A cursor reads on through either.
TEST_F(Transactions, AnItemsEndEndsTheAutoCommitTransactionOnceOldAndIdleEndsBoth)
{
    findAttachment();
    run(form->SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 3 WHERE PROVIDER_ID = 'P2'");
    TSQLQuery bills("Bills", form->SQLConnection1.get());
    bills.SQL.Add("SELECT MASTERBILLID FROM PAY_MASTER ORDER BY MASTERBILLID");
    bills.Open();
    EXPECT_EQ(bills.Fields().at(0)->value().text(), "B001");
    EXPECT_EQ(openTransactions("0"), 1) << "the auto-commit transaction";
    EXPECT_EQ(openTransactions("1"), 1) << "one read-only transaction serves every query";

    form->SQLConnection1->endItem();
    EXPECT_EQ(openTransactions("0"), 1) << "a young auto-commit transaction lives on";
    EXPECT_EQ(advance(*probe, "P2"), "3") << "its work is committed";
    // The auto-commit transaction's lifetime: what is under test is time passing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    form->SQLConnection1->endItem();
    EXPECT_EQ(openTransactions("0"), 0);
    EXPECT_EQ(openTransactions("1"), 1);
    std::vector<std::string> read;
    for (bills.Next(); !bills.Eof(); bills.Next())
        read.push_back(bills.Fields().at(0)->value().text());
    EXPECT_EQ(read, (std::vector<std::string>{"B002", "B003"}));

    run(form->SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 4 WHERE PROVIDER_ID = 'P2'");
    form->SQLConnection1->endIdle();
    EXPECT_EQ(openTransactions("0") + openTransactions("1"), 1) << "the open cursor keeps its own";
    bills.Close();
    form->SQLConnection1->endIdle();
    EXPECT_EQ(openTransactions("0") + openTransactions("1"), 0);
    EXPECT_EQ(advance(*probe, "P2"), "4");
    EXPECT_TRUE(form->SQLConnection1->connected());
}

TEST(DatabaseErrors, ALockConflictIsToldByItsCodeAndKeepsTheServersWords)
{
    TestDatabase database(seedSql);
    TestDatabase::writeSettings(database.folder(), database.path(), "WaitOnLocks=False");
    DataComponents form(database.folder());
    auto holder = formConnection("Holder", database.folder());
    TSQLQuery holderQuery("HolderQuery", holder.get());
    holder->OpenTransaction(0);
    run(holderQuery, "UPDATE PROVIDER SET ADVPAY = 5 WHERE PROVIDER_ID = 'P1'");
    try {
        run(form.SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 6 WHERE PROVIDER_ID = 'P1'");
        ADD_FAILURE() << "no lock conflict";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.errorKind(), DatabaseErrorKind::LockConflict) << error.message();
        EXPECT_EQ(error.message(), "dbExpress Error: [0x0065]: SQL Error\r\n"
                                   "SQL Server Error: deadlock\r\n"
                                   "update conflicts with concurrent update\r\n"
                                   "concurrent transaction number is "
                                       + error.message().substr(error.message().rfind(' ') + 1));
    }
    EXPECT_TRUE(form.SQLConnection1->connected());

    // The write-back reports the kind with each failed row.
    run(holderQuery, "UPDATE PAY_SUB SET REMARK = 'held' WHERE MASTERBILLID = 'B002'");
    TClientDataSet& cache = form.ClientDataSet1;
    cache.setCommandText("SELECT * FROM PAY_SUB WHERE TRAN_BILLID = 'R1' ORDER BY MASTERBILLID");
    cache.Open();
    cache.Next();  // B002
    cache.Edit();
    cache.FieldByName("SURPLUS").setValue(FieldValue(1.0));
    cache.Post();
    EXPECT_EQ(cache.ApplyUpdates(0), 1);
    ASSERT_EQ(cache.lastApplyErrors().size(), 1u);
    EXPECT_EQ(cache.lastApplyErrors()[0].kind, DatabaseErrorKind::LockConflict)
        << cache.lastApplyErrors()[0].message;
    EXPECT_FALSE(form.SQLConnection1->TransactionActive());
    holder->RollbackTransaction();

    try {
        run(form.SQLQuery1, "UPDATE NO_SUCH_TABLE SET X = 1");
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.errorKind(), DatabaseErrorKind::Other) << error.message();
    }
}

// Another user commits a change to a bill of the supplier between two of the
// supplier run's statements: the run goes on without an update conflict, and
// the advance it stores includes the change, whatever the isolation.
struct SnapshotCase {
    bool throughServer;
    const char* isolation;
};

class SnapshotPerStatement : public testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotPerStatement, EachStatementSeesWhatOthersCommittedBeforeIt)
{
    const SnapshotCase c = GetParam();
    if (c.throughServer)
        TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(seedSql);
    TestDatabase::writeSettings(database.folder(),
                                c.throughServer ? database.serverPath() : database.path(),
                                std::string("Interbase TransIsolation=") + c.isolation);
    DataComponents form(database.folder());
    Probe otherUser(database.folder());
    TSQLQuery& query = form.SQLQuery1;

    const char* const bill =
        "UPDATE PAY_MASTER SET OVER_PAY = :OVER_PAY, TAKE_PRE = :TAKE_PRE WHERE MASTERBILLID = :MASTERBILLID";
    run(query, bill, {{"OVER_PAY", 4.0}, {"TAKE_PRE", 0.0}, {"MASTERBILLID", "B001"}});
    EXPECT_EQ(otherUser.execute("UPDATE PAY_MASTER SET OVER_PAY = 7 WHERE MASTERBILLID = 'B002'"), 1);
    EXPECT_NO_THROW(run(query, "UPDATE PAY_MASTER SET TAKE_PRE = :TAKE_PRE WHERE MASTERBILLID = :MASTERBILLID",
                        {{"TAKE_PRE", 1.0}, {"MASTERBILLID", "B002"}}));
    EXPECT_NO_THROW(run(query,
                        "UPDATE PROVIDER SET ADVPAY = (SELECT CASE WHEN COUNT(*) = 0 THEN 0 ELSE "
                        "SUM(PAY_MASTER.OVER_PAY) - SUM(PAY_MASTER.TAKE_PRE) END FROM PAY_MASTER "
                        "WHERE PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID) "
                        "WHERE PROVIDER.PROVIDER_ID = :PROVIDER_ID",
                        {{"PROVIDER_ID", "P1"}}));
    form.SQLConnection1->endIdle();

    EXPECT_EQ(advance(otherUser, "P1"), "10") << "4 + 7 over, 1 taken";
    EXPECT_EQ(otherUser.rows("SELECT OVER_PAY, TAKE_PRE FROM PAY_MASTER WHERE PROVIDER_ID = 'P1' "
                             "ORDER BY MASTERBILLID"),
              (Rows{{"4", "0"}, {"7", "1"}}));
}

INSTANTIATE_TEST_SUITE_P(Isolations, SnapshotPerStatement,
                         testing::Values(SnapshotCase{false, "RepeatableRead"},
                                         SnapshotCase{true, "RepeatableRead"},
                                         SnapshotCase{true, "ReadCommited"}),
                         [](const testing::TestParamInfo<SnapshotCase>& info) {
                             return std::string(info.param.throughServer ? "ThroughServer" : "Embedded")
                                 + info.param.isolation;
                         });

} // namespace

namespace {

// Line B002 of R1's cache given a new SURPLUS, posted, ready for the write-back.
void editSecondLine(TClientDataSet& cache, double surplus)
{
    cache.Close();
    cache.setCommandText("SELECT * FROM PAY_SUB WHERE TRAN_BILLID = 'R1' ORDER BY MASTERBILLID");
    cache.Open();
    cache.Next();  // B002
    cache.Edit();
    cache.FieldByName("SURPLUS").setValue(FieldValue(surplus));
    cache.Post();
}

std::string secondLineSurplus(Probe& probe)
{
    return probe.column("SELECT SURPLUS FROM PAY_SUB WHERE MASTERBILLID = 'B002'").at(0);
}

} // namespace

// A caller's explicit transaction carries the statements and the cache's
// write-back alike: the write-back neither commits nor ends it, and whatever
// ends it ends everything done inside it.
TEST_F(Transactions, StatementsAndWriteBackJoinTheCallersTransaction)
{
    TSQLConnection& connection = *form->SQLConnection1;
    struct Case {
        bool commit;
        const char* advance;
        const char* surplus;
    };
    for (const Case c : {Case{false, "0", "20"}, Case{true, "7", "42"}}) {
        SCOPED_TRACE(c.commit ? "committed" : "rolled back");
        TransactionGuard guard(connection, connection.IsolationSetting());
        run(form->SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 7 WHERE PROVIDER_ID = 'P1'");
        editSecondLine(form->ClientDataSet1, 42);
        EXPECT_EQ(form->ClientDataSet1.ApplyUpdates(0), 0);
        EXPECT_TRUE(connection.TransactionActive()) << "the write-back left the caller's transaction open";
        EXPECT_EQ(advance(*probe, "P1"), "0") << "nothing is visible before the caller ends it";
        EXPECT_EQ(secondLineSurplus(*probe), "20");
        c.commit ? guard.commit() : guard.rollback();
        EXPECT_FALSE(connection.TransactionActive());
        EXPECT_EQ(advance(*probe, "P1"), c.advance);
        EXPECT_EQ(secondLineSurplus(*probe), c.surplus);
    }
    // Without a transaction of the caller's the write-back commits its own, as before.
    editSecondLine(form->ClientDataSet1, 43);
    EXPECT_EQ(form->ClientDataSet1.ApplyUpdates(0), 0);
    EXPECT_FALSE(connection.TransactionActive());
    EXPECT_EQ(secondLineSurplus(*probe), "43");
}

// A failed write-back inside the caller's transaction leaves the rollback to
// the caller, which undoes the statements before it too.
TEST_F(Transactions, AFailedWriteBackLeavesTheCallersTransactionToItsRollback)
{
    TSQLConnection& connection = *form->SQLConnection1;
    {
        TransactionGuard guard(connection, connection.IsolationSetting());
        run(form->SQLQuery1, "UPDATE PROVIDER SET ADVPAY = 8 WHERE PROVIDER_ID = 'P1'");
        editSecondLine(form->ClientDataSet1, 44);
        // The row changes under the cache: its write-back finds no row to update.
        probe->execute("UPDATE PAY_SUB SET REMARK = 'moved' WHERE MASTERBILLID = 'B002'");
        EXPECT_EQ(form->ClientDataSet1.ApplyUpdates(0), 1);
        EXPECT_TRUE(connection.TransactionActive());
    }
    EXPECT_FALSE(connection.TransactionActive());
    EXPECT_EQ(advance(*probe, "P1"), "0");
    EXPECT_EQ(secondLineSurplus(*probe), "20");
}

// With a lock timeout a statement waiting for a row another transaction holds
// fails after it, in the server's words (an update conflict), while that
// transaction is still open; once it has ended the statement goes through.
TEST(LockTimeout, AStatementWaitsNoLongerThanTheLockTimeout)
{
    TestDatabase database(seedSql);
    TestDatabase::writeSettings(database.folder(), database.path());
    auto holder = formConnection("Holder", database.folder());
    TSQLQuery holderQuery("HolderQuery", holder.get());
    holder->OpenTransaction(0);
    run(holderQuery, "UPDATE PROVIDER SET ADVPAY = 5 WHERE PROVIDER_ID = 'P1'");

    auto waiting = formConnection("Waiting", database.folder());
    waiting->LockTimeout = 1;
    TSQLQuery query("Query", waiting.get());
    try {
        run(query, "UPDATE PROVIDER SET ADVPAY = 6 WHERE PROVIDER_ID = 'P1'");
        ADD_FAILURE() << "no lock time-out";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.errorKind(), DatabaseErrorKind::LockConflict) << error.message();
        EXPECT_NE(error.message().find("update conflicts with concurrent update"), std::string::npos)
            << error.message();
    }
    // Inside an explicit transaction too.
    {
        TransactionGuard guard(*waiting, 0);
        EXPECT_THROW(run(query, "UPDATE PROVIDER SET ADVPAY = 6 WHERE PROVIDER_ID = 'P1'"), EDatabaseError);
    }
    holder->RollbackTransaction();
    run(query, "UPDATE PROVIDER SET ADVPAY = 6 WHERE PROVIDER_ID = 'P1'");
    Probe probe(database.folder());
    EXPECT_EQ(advance(probe, "P1"), "6");
}

namespace {

// What the all-or-nothing items rely on: a retained commit makes the work
// so far durable and visible, keeps the transaction's snapshot (another
// user's later commit stays unseen, and writing over it is the server's
// update conflict), and goes on under a new transaction number; the rows
// written before it carry the old one.
class RetainedCommit : public testing::TestWithParam<bool> {};

std::string transactionRead(TSQLQuery& query, const std::string& sql)
{
    query.Close();
    query.SQL.Clear();
    query.SQL.Add(sql);
    query.Open();
    const std::string value = valueText(query.Fields().at(0)->value());
    query.Close();
    return value;
}

TEST_P(RetainedCommit, CommitsTheWorkAndKeepsTheSnapshotUnderANewNumber)
{
    const bool throughServer = GetParam();
    if (throughServer)
        TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(seedSql);
    TestDatabase::writeSettings(database.folder(), throughServer ? database.serverPath() : database.path(),
                                "WaitOnLocks=False");
    DataComponents form(database.folder());
    Probe otherUser(database.folder());
    TSQLQuery& query = form.SQLQuery1;

    TransactionGuard transaction(*form.SQLConnection1, dbx::RepeatableRead);
    const std::string first = transactionRead(query, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
    run(query, "UPDATE PROVIDER SET ADVPAY = 5 WHERE PROVIDER_ID = 'P1'");
    // Committed after the snapshot began, before the retained commit.
    EXPECT_EQ(otherUser.execute("UPDATE PROVIDER SET ADVPAY = 7 WHERE PROVIDER_ID = 'P2'"), 1);
    transaction.commitRetaining();

    EXPECT_EQ(advance(otherUser, "P1"), "5") << "committed";
    EXPECT_EQ(otherUser.column("SELECT RDB$RECORD_VERSION FROM PROVIDER WHERE PROVIDER_ID = 'P1'").at(0), first);
    EXPECT_NE(transactionRead(query, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"), first);
    EXPECT_EQ(transactionRead(query, "SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'P2'"), "0")
        << "the snapshot of the transaction's start";
    EXPECT_EQ(transactionRead(query, "SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'P1'"), "5")
        << "its own work, committed";
    try {
        run(query, "UPDATE PROVIDER SET ADVPAY = 9 WHERE PROVIDER_ID = 'P2'");
        ADD_FAILURE() << "another user's later commit was written over";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.updateConflict()) << error.message();
    }
    transaction.rollback();
    EXPECT_EQ(advance(otherUser, "P1"), "5");
    EXPECT_EQ(advance(otherUser, "P2"), "7");
}

INSTANTIATE_TEST_SUITE_P(Attachments, RetainedCommit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughServer" : "Embedded");
                         });

} // namespace
