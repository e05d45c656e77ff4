// Writing a cache's posted edits back: one UPDATE per changed row, located by
// every column as first read, all rows in one transaction or none.

#include "DataComponents.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

using namespace tallyfix;
using namespace tallyfix::test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

const char* const linesOfBill =
    "SELECT * FROM PAY_SUB WHERE TRAN_BILLID = :TRAN_BILLID ORDER BY MASTERBILLID";

const char* const readLines =
    "SELECT MASTERBILLID, PATCH_AMT, SURPLUS, NEW_SURPLUS, REMARK FROM PAY_SUB "
    "WHERE TRAN_BILLID = '%s' ORDER BY MASTERBILLID";

// The payment lines of a receiving bill, as the probe reads them.
Rows lines(Probe& probe, const std::string& bill)
{
    return probe.rows(format(readLines, bill.c_str()));
}

// Opens the lines of a receiving bill in ClientDataSet1.
void openLines(DataComponents& form, const std::string& bill)
{
    TClientDataSet& cache = form.ClientDataSet1;
    cache.Close();
    cache.setCommandText(linesOfBill);
    cache.ParamByName("TRAN_BILLID").setValue(FieldValue(bill));
    cache.Open();
}

// Gives every row of the cache new balances, starting at `surplus`, the way
// the receiving-bill recalculation walks them.
void rewriteBalances(TClientDataSet& cache, double surplus)
{
    for (; !cache.Eof(); cache.Next()) {
        cache.Edit();
        cache.FieldByName("SURPLUS").setValue(FieldValue(surplus));
        cache.FieldByName("NEW_SURPLUS").setValue(FieldValue(surplus - 1));
        surplus += 10;
    }
}

class WriteBack : public DataTest {
protected:
    TClientDataSet& cache() { return form->ClientDataSet1; }
};

TEST_F(WriteBack, ApplyWithoutEditsSendsNothing)
{
    openLines(*form, "R1");
    cache().Edit();  // begun, never written
    // Anything sent would open the connection again.
    form->SQLConnection1->setConnected(false);
    EXPECT_EQ(cache().ApplyUpdates(0), 0);
    EXPECT_FALSE(form->SQLConnection1->connected());
    EXPECT_EQ(cache().State(), DataSetState::Browse);
}

// The statements built ahead for a caller that runs them itself: one per
// changed row, as the write-back words them, nothing sent, the log kept.
TEST_F(WriteBack, PendingUpdatesAreTheApplysStatementsAndLeaveTheLogAsItIs)
{
    openLines(*form, "R1");
    rewriteBalances(cache(), 100);
    form->SQLConnection1->setConnected(false);
    const PendingUpdates pending = cache().pendingUpdates();
    EXPECT_FALSE(form->SQLConnection1->connected());
    EXPECT_EQ(pending.table, "PAY_SUB");
    EXPECT_EQ(pending.quote, "\"");
    EXPECT_TRUE(pending.failure.empty());
    ASSERT_EQ(pending.statements.size(), 3u);
    // B001 was read with SURPLUS, NEW_SURPLUS and REMARK null.
    const UpdateStatement& first = pending.statements[0];
    EXPECT_EQ(first.sql.substr(0, first.sql.find(" WHERE ")),
              "UPDATE \"PAY_SUB\" SET \"SURPLUS\" = ?, \"NEW_SURPLUS\" = ?");
    EXPECT_NE(first.sql.find("\"REMARK\" IS NULL"), std::string::npos) << first.sql;
    EXPECT_EQ(first.values.size(), first.valueColumns.size());
    EXPECT_EQ(first.values[0].number, 100.0);
    EXPECT_EQ(pending.statements[2].values[0].number, 120.0);
    EXPECT_EQ(cache().ChangeCount(), 3);
    EXPECT_EQ(cache().ApplyUpdates(0), 0);
    EXPECT_TRUE(cache().pendingUpdates().statements.empty());
    EXPECT_EQ(lines(*probe, "R1")[2], (std::vector<std::string>{"B003", "10", "120", "119", "null"}));
}

TEST_F(WriteBack, ChangedRowsAreWrittenAndFirstReadNullsLocatedWithIsNull)
{
    openLines(*form, "R1");
    rewriteBalances(cache(), 100);
    ASSERT_EQ(cache().ChangeCount(), 3);
    EXPECT_EQ(cache().ApplyUpdates(0), 0);
    EXPECT_EQ(cache().ChangeCount(), 0);
    EXPECT_TRUE(cache().lastApplyErrors().empty());
    EXPECT_FALSE(form->SQLConnection1->TransactionActive());
    // B001 was read with SURPLUS, NEW_SURPLUS and REMARK null.
    EXPECT_EQ(lines(*probe, "R1"), (Rows{{"B001", "50", "100", "99", "null"},
                                         {"B002", "30", "110", "109", "second"},
                                         {"B003", "10", "120", "119", "null"}}));
}

TEST_F(WriteBack, TwinRowsBothChangedWriteNothing)
{
    const Rows before = lines(*probe, "R2");
    openLines(*form, "R2");
    rewriteBalances(cache(), 40);
    EXPECT_EQ(cache().ApplyUpdates(0), 1);
    ASSERT_EQ(cache().lastApplyErrors().size(), 1u);
    EXPECT_EQ(cache().lastApplyErrors()[0].message, "Update affected more than 1 record.");
    EXPECT_FALSE(form->SQLConnection1->TransactionActive());
    EXPECT_EQ(lines(*probe, "R2"), before);
}

// Each edit stores the row anew (in place when the values fit); the row is
// still located by every column as first read, however often it was edited.
TEST_F(WriteBack, ARowEditedAgainIsLocatedByItsValuesAsFirstRead)
{
    openLines(*form, "R1");
    cache().moveTo(1);
    cache().Edit();
    cache().FieldByName("SURPLUS").setValue(FieldValue(7.0));
    cache().Post();
    cache().Edit();
    cache().FieldByName("SURPLUS").setValue(FieldValue(8.0));
    cache().FieldByName("REMARK").setValue(FieldValue("edited"));
    cache().Post();
    EXPECT_EQ(cache().ChangeCount(), 1);
    EXPECT_EQ(cache().valueAt(1, cache().FieldByName("SURPLUS")), FieldValue(8.0));
    EXPECT_EQ(cache().originalValueAt(1, cache().FieldByName("REMARK")), FieldValue("second"));
    EXPECT_EQ(cache().ApplyUpdates(0), 0);
    EXPECT_EQ(lines(*probe, "R1")[1], (std::vector<std::string>{"B002", "30", "8", "5", "edited"}));
}

TEST_F(WriteBack, OnlyChangedColumnsAreSet)
{
    // A text column this long does not locate a row, so a change made to it
    // meanwhile survives the write-back only when the UPDATE leaves it out.
    database->runSql("CREATE TABLE NOTES (ID INTEGER, AMT DOUBLE PRECISION, BODY VARCHAR(9000));\n"
                     "COMMIT;\n"
                     "INSERT INTO NOTES VALUES (1, 10, 'as read');\n"
                     "INSERT INTO NOTES VALUES (2, 10, 'other');\n");
    openCache("SELECT * FROM NOTES ORDER BY ID");
    cache().Edit();
    cache().FieldByName("AMT").setValue(FieldValue(20.0));
    cache().Post();
    probe->execute("UPDATE NOTES SET BODY = 'changed meanwhile' WHERE ID = 1");
    EXPECT_EQ(cache().ApplyUpdates(0), 0);
    EXPECT_EQ(probe->rows("SELECT * FROM NOTES ORDER BY ID"),
              (Rows{{"1", "20", "changed meanwhile"}, {"2", "10", "other"}}));
}

// Another user changes a line after the cache read it; the apply that
// tolerates no failure writes none of its rows. The other user works through
// a second attachment: in this process on the embedded engine, or through
// the loopback test server.
class WriteBackTwoUsers : public testing::TestWithParam<bool> {};

TEST_P(WriteBackTwoUsers, RowChangedMeanwhileRollsBackTheWholeApply)
{
    const bool throughServer = GetParam();
    if (throughServer)
        TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(seedSql);
    TestDatabase::writeSettings(database.folder(),
                                throughServer ? database.serverPath() : database.path());
    DataComponents form(database.folder());
    Probe otherUser(database.folder());

    const Rows before = lines(otherUser, "R1");
    openLines(form, "R1");
    rewriteBalances(form.ClientDataSet1, 100);
    ASSERT_EQ(form.ClientDataSet1.ChangeCount(), 3);
    EXPECT_EQ(otherUser.execute("UPDATE PAY_SUB SET PATCH_AMT = 31 WHERE MASTERBILLID = 'B002'"), 1);

    int failed = -1;
    EXPECT_NO_THROW(failed = form.ClientDataSet1.ApplyUpdates(0));
    EXPECT_EQ(failed, 1);
    ASSERT_EQ(form.ClientDataSet1.lastApplyErrors().size(), 1u);
    EXPECT_EQ(form.ClientDataSet1.lastApplyErrors()[0].message,
              "Record not found or changed by another user");
    EXPECT_FALSE(form.SQLConnection1->TransactionActive());

    Rows expected = before;
    expected[1][1] = "31";  // the other user's change, and nothing of the apply
    EXPECT_EQ(lines(otherUser, "R1"), expected);
}

INSTANTIATE_TEST_SUITE_P(Attachments, WriteBackTwoUsers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ThroughServer" : "Embedded";
                         });

} // namespace
