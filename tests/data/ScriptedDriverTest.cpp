// The cached result set and its write-back over the scripted test driver:
// what reaches the driver (the query text, the bound values, each UPDATE and
// whether it ran inside the apply's transaction) and how the apply ends when
// the driver reports a missing row, two rows or a failure. No database is
// needed, so these run in every build, the Windows one included.

#include "TestDriver.h"
#include "TestFolder.h"

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tallyfix;
namespace dbx = tallyfix::dbx;

namespace {

using Texts = std::vector<std::string>;

// The command as the cache gets it, with a named parameter.
const char* const linesOfBill =
    "SELECT * FROM PAY_SUB WHERE TRAN_BILLID = :TRAN_BILLID ORDER BY MASTERBILLID";
// The same command after the marker has become "?". The script finds its rows under this text, so
// the two constants must be changed together.
const char* const linesOfBillSent =
    "SELECT * FROM PAY_SUB WHERE TRAN_BILLID = ? ORDER BY MASTERBILLID";
// Every column locates the row: the SET values, then the first-read ones.
const char* const updateBalances =
    "UPDATE \"PAY_SUB\" SET \"SURPLUS\" = ?, \"NEW_SURPLUS\" = ? WHERE \"MASTERBILLID\" = ? "
    "AND \"PATCH_AMT\" = ? AND \"SURPLUS\" = ? AND \"NEW_SURPLUS\" = ? AND \"REMARK\" IS NULL";

// isNull has to be cleared by hand, because a new Value starts out as null; nullOf() relies on
// that default.
dbx::Value text(const std::string& value)
{
    dbx::Value v;
    v.type = FieldType::String;
    v.isNull = false;
    v.text = value;
    return v;
}

dbx::Value number(double value)
{
    dbx::Value v;
    v.type = FieldType::Float;
    v.isNull = false;
    v.number = value;
    return v;
}

dbx::Value nullOf(FieldType type)
{
    dbx::Value v;
    v.type = type;
    return v;
}

// Three payment lines of receiving bill R1, as the driver returns them.
dbxtest::Table paymentLines()
{
    // REMARK is null in each row, which is why the expected UPDATE tests it with IS NULL instead
    // of a bound value.
    dbxtest::Table table;
    table.columns = {{"MASTERBILLID", FieldType::String, 20, true, false},
                     {"PATCH_AMT", FieldType::Float, 0, false, false},
                     {"SURPLUS", FieldType::Float, 0, false, false},
                     {"NEW_SURPLUS", FieldType::Float, 0, false, false},
                     {"REMARK", FieldType::String, 40, false, false}};
    // The amounts are the same on all three lines, so only MASTERBILLID tells the rows apart in
    // the recorded UPDATEs.
    for (const char* bill : {"B001", "B002", "B003"})
        table.rows.push_back({text(bill), number(50), number(7), number(3),
                              nullOf(FieldType::String)});
    return table;
}

// A value as the tests compare it: "null", the text, or the number.
std::string shown(const dbx::Value& value)
{
    if (value.isNull)
        return "null";
    // std::to_string writes six decimals, so 50 becomes "50.000000". Expected texts must be built
    // with the same call.
    return value.type == FieldType::String ? value.text : std::to_string(value.number);
}

Texts shown(const std::vector<dbx::Value>& values)
{
    Texts result;
    for (const dbx::Value& value : values)
        result.push_back(shown(value));
    return result;
}

// Runs the real connection, source, provider and cache over a driver whose answers come from a
// script and whose calls are recorded. Script and record are shared by the whole process, so SetUp
// resets them before each test.
class ScriptedDriver : public testing::Test {
protected:
    void SetUp() override
    {
        resetDriver();
        // The connection "Vantrel" names the driver section Interbase, and that section in the
        // second file names the test driver's library. Both files are written before anything
        // connects.
        folder.write("dbxconnections.ini",
                     "[Vantrel]\nDriverName=Interbase\nDatabase=vantrel.fdb\nUser_Name=SYSDBA\n");
        folder.write("dbxdrivers.ini", "[Interbase]\nLibraryName=" DBXTEST_LIBRARY "\n"
                                       "GetDriverFunc=getSQLDriverTEST\nVendorLib=client\n");
        connection = std::make_unique<TSQLConnection>("SQLConnection1", folder.path());
        connection->ConnectionName = "Vantrel";
        source = std::make_unique<TSQLDataSet>("SQLDataSet1", connection.get());
        provider.DataSet = source.get();
        provider.poAllowCommandText = true;
        components.add(connection.get());
        components.add(source.get());
        components.add(&provider);
        cache.ProviderName = "DataSetProvider1";
        components.add(&cache);
    }

    // Closes the cache while the provider, source and connection behind it still exist.
    void TearDown() override { cache.Close(); }

    // The default script with the lines of R1, and an empty record.
    static void resetDriver()
    {
        dbxtest::reset();
        // The reset has to come first, as it would wipe a result entered before it.
        dbxtest::script().queries[linesOfBillSent] = paymentLines();
    }

    void openLines(const std::string& bill)
    {
        // The order is fixed: the parameter exists only once the command text is set, and it needs
        // its value before the open.
        cache.Close();
        cache.setCommandText(linesOfBill);
        cache.ParamByName("TRAN_BILLID").setValue(FieldValue(bill));
        cache.Open();
    }

    // New balances on every line, from `surplus` on, posted by moving on.
    void rewriteBalances(double surplus)
    {
        // With 100 the three lines get 100/99, 110/109 and 120/119. The last Next() posts the
        // third line and leaves the cache at Eof, so a second call without a reopen changes
        // nothing.
        for (; !cache.Eof(); cache.Next()) {
            cache.Edit();
            cache.FieldByName("SURPLUS").setValue(FieldValue(surplus));
            cache.FieldByName("NEW_SURPLUS").setValue(FieldValue(surplus - 1));
            surplus += 10;
        }
    }

    // Members are destroyed in reverse order: the cache goes before the provider, source and
    // connection it works through, and before the component list it points to. The settings folder
    // goes last.
    TestFolder folder;
    TComponentList components;
    std::unique_ptr<TSQLConnection> connection;
    std::unique_ptr<TSQLDataSet> source;
    TDataSetProvider provider{"DataSetProvider1"};
    TClientDataSet cache{"ClientDataSet1", &components};
};

TEST_F(ScriptedDriver, OpeningSendsTheMarkedTextAndBindsTheParameter)
{
    openLines("R1");
    // An ASSERT, because the next line reads element 0 and must not run on an empty record.
    ASSERT_EQ(dbxtest::record().opened.size(), 1u);
    const dbxtest::Statement& query = dbxtest::record().opened[0];
    EXPECT_EQ(query.sql, linesOfBillSent);
    EXPECT_EQ(shown(query.values), (Texts{"R1"}));
    EXPECT_EQ(cache.RecordCount(), 3);
    Texts bills;
    for (; !cache.Eof(); cache.Next()) {
        bills.push_back(cache.FieldByName("MASTERBILLID").text());
        EXPECT_EQ(cache.FieldByName("PATCH_AMT").value(), FieldValue(50.0));
        EXPECT_TRUE(cache.FieldByName("REMARK").value().isNull());
    }
    EXPECT_EQ(bills, (Texts{"B001", "B002", "B003"}));
    EXPECT_TRUE(dbxtest::record().executed.empty()) << "reading writes nothing";
}

TEST_F(ScriptedDriver, ApplyWritesEachChangedRowInsideOneTransaction)
{
    openLines("R1");
    rewriteBalances(100);
    ASSERT_EQ(cache.ChangeCount(), 3);
    EXPECT_EQ(cache.ApplyUpdates(0), 0);
    // After a successful apply the posted rows no longer count as changes.
    EXPECT_EQ(cache.ChangeCount(), 0);

    const dbxtest::Record& record = dbxtest::record();
    ASSERT_EQ(record.executed.size(), 3u);
    const char* const bills[] = {"B001", "B002", "B003"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(bills[i]);
        EXPECT_EQ(record.executed[i].sql, updateBalances);
        // For i = 1 the values are 110, 109, B002, 50, 7, 3: first the new balances, then the row
        // as it was first read. The old 7 and 3 in the WHERE let the UPDATE miss a row that
        // someone else has changed meanwhile. The null REMARK binds nothing, so there are six
        // values.
        const double surplus = 100 + 10.0 * static_cast<double>(i);
        EXPECT_EQ(shown(record.executed[i].values),
                  (Texts{std::to_string(surplus), std::to_string(surplus - 1), bills[i],
                         std::to_string(50.0), std::to_string(7.0), std::to_string(3.0)}));
        EXPECT_TRUE(record.executed[i].inTransaction);
    }
    EXPECT_EQ(record.prepares, 2) << "the query, then the one UPDATE text once";
    // All three rows change the same columns and have the same null column, so their UPDATE text
    // is identical and one prepared statement serves them all.
    EXPECT_EQ(record.begins, 1);
    EXPECT_EQ(record.commits, 1);
    EXPECT_EQ(record.rollbacks, 0);
    EXPECT_FALSE(connection->TransactionActive());
}

// How an apply that tolerates no failure ends, by what the driver answers.
TEST_F(ScriptedDriver, AFailedRowUndoesTheWholeApply)
{
    // The row counts answer the UPDATEs in turn. With {1, 0, 1} the first row succeeds, the second
    // finds nothing and the third is never sent, hence two statements. With {2} or a refused
    // statement the apply stops at the first.
    const struct {
        const char* what;
        std::vector<int64_t> rowsAffected;
        dbx::Status executeStatus;
        const char* message;
        size_t statementsRun;  // the apply stops at the failed row
    } cases[] = {
        {"row not found", {1, 0, 1}, dbx::Success,
         "Record not found or changed by another user", 2},
        {"two rows changed", {2}, dbx::Success, "Update affected more than 1 record.", 1},
        {"the server refuses", {}, dbx::SqlError,
         "dbExpress Error: [0x0065]: SQL Error\r\nSQL Server Error: lock conflict", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cache.Close();
        resetDriver();
        // The answers are set after resetDriver(), which would clear them, and before the apply
        // that uses them. The message text matters only in the case where the execute status is an
        // error.
        dbxtest::script().rowsAffected = c.rowsAffected;
        dbxtest::script().executeStatus = c.executeStatus;
        dbxtest::script().executeMessage = "lock conflict";
        openLines("R1");
        rewriteBalances(100);

        // The argument 0 tolerates no failure, so the first one ends the apply, and the return
        // value is the number of failed rows.
        EXPECT_EQ(cache.ApplyUpdates(0), 1);
        ASSERT_EQ(cache.lastApplyErrors().size(), 1u);
        EXPECT_EQ(cache.lastApplyErrors()[0].message, c.message);
        EXPECT_EQ(dbxtest::record().executed.size(), c.statementsRun);
        EXPECT_EQ(dbxtest::record().commits, 0);
        EXPECT_EQ(dbxtest::record().rollbacks, 1);
        EXPECT_FALSE(connection->TransactionActive());
        // In the first case B001 had already been updated when B002 failed. The rollback takes
        // that back, so all three rows remain changes that a later apply can send.
        EXPECT_EQ(cache.ChangeCount(), 3) << "nothing counts as written";
    }
}

TEST_F(ScriptedDriver, ApplyWithoutEditsSendsNothing)
{
    openLines("R1");
    cache.Edit();  // begun, never written
    // The edit was begun but no field was written, so there is no change, and not even a
    // transaction is started.
    EXPECT_EQ(cache.ApplyUpdates(0), 0);
    EXPECT_TRUE(dbxtest::record().executed.empty());
    EXPECT_EQ(dbxtest::record().begins, 0);
}

TEST_F(ScriptedDriver, AnUnknownTableFailsTheOpenInTheDriversWords)
{
    // The script holds a result for the lines of R1 only, so the driver refuses this query.
    cache.setCommandText("SELECT * FROM NOWHERE");
    const std::string expected =
        "dbExpress Error: [0x0065]: SQL Error\r\nSQL Server Error: Table unknown";
    try {
        cache.Open();
        // Reached only if Open() returns normally; without it the test would pass when no
        // exception comes.
        ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), expected);
    }
    // The failed open must leave the cache closed, not open without rows.
    EXPECT_FALSE(cache.Active());
}

} // namespace
