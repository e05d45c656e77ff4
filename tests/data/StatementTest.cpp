// Statements over the real driver: the text and its parameters, execute and
// open with their failures, reading forward, preparation, transactions, and
// values that must never become SQL.

#include "DataComponents.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tallyfix;
using namespace tallyfix::test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A text as an SQL literal, for the probe's own statements.
std::string literal(const std::string& text)
{
    // Doubling each quote keeps the text inside one literal: X' OR '1'='1 becomes 'X'' OR
    // ''1''=''1', which the database reads back as the original characters.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// The tests act through the form's query and check through the probe. The probe sees only
// committed work, so a row it reads back proves that the statement was both run and committed.
class Statement : public DataTest {
protected:
    // The two lines of the bill update, as the supplier recalculation builds them.
    void setBillUpdate()
    {
        // The spacing inside and at the end of these lines counts, because the first test compares
        // the joined text character by character.
        setSql({"UPDATE PAY_MASTER SET PRE_PAY = :PRE_PAY , OVER_PAY = :OVER_PAY  ",
                "  WHERE MASTERBILLID = :MASTERBILLID "});
    }

    Rows bill(const std::string& id)
    {
        // The id goes through literal() because one test looks up bills whose numbers contain
        // quotes.
        return probe->rows("SELECT PRE_PAY, OVER_PAY FROM PAY_MASTER WHERE MASTERBILLID = " + literal(id));
    }

    Rows everything()
    {
        // The fixed order lets two results be compared position by position, with the bills first
        // and their lines after them.
        Rows all = probe->rows("SELECT * FROM PAY_MASTER ORDER BY MASTERBILLID");
        const Rows lines = probe->rows("SELECT * FROM PAY_SUB ORDER BY MASTERBILLID, LINE_NO");
        all.insert(all.end(), lines.begin(), lines.end());
        return all;
    }
};

TEST_F(Statement, TwoLineUpdateHasItsParametersInOrderAndUpdatesTheRow)
{
    setBillUpdate();
    TSQLQuery& query = form->SQLQuery1;
    // Every line is followed by a carriage return and line feed, the last one included, and the
    // trailing blanks of each line survive.
    EXPECT_EQ(query.commandText(),
              "UPDATE PAY_MASTER SET PRE_PAY = :PRE_PAY , OVER_PAY = :OVER_PAY  \r\n"
              "  WHERE MASTERBILLID = :MASTERBILLID \r\n");
    // The count must hold before the parameters are indexed, so a wrong count ends the test here.
    ASSERT_EQ(query.Params().Count(), 3);
    EXPECT_EQ(query.Params()[0].Name(), "PRE_PAY");
    EXPECT_EQ(query.Params()[1].Name(), "OVER_PAY");
    EXPECT_EQ(query.Params()[2].Name(), "MASTERBILLID");

    query.ParamByName("PRE_PAY").setValue(FieldValue(12.25));
    query.ParamByName("OVER_PAY").setValue(FieldValue(-3.5));
    query.ParamByName("MASTERBILLID").setValue(FieldValue("B002"));
    EXPECT_EQ(query.ExecSQL(), 1);
    EXPECT_EQ(bill("B002"), (Rows{{"12.25", "-3.5"}}));
    // The neighbouring bill keeps its seeded values, which shows that the third parameter reached
    // the WHERE clause.
    EXPECT_EQ(bill("B001"), (Rows{{"1.5", "0"}}));
}

TEST_F(Statement, NullBindingBeforeAndAfterTheKindIsFixed)
{
    setBillUpdate();
    TSQLQuery& query = form->SQLQuery1;
    query.ParamByName("PRE_PAY").setValue(FieldValue(7.0));
    // A null carries no kind of its own, so on a parameter that never had a value it counts as no
    // value at all and the execution is refused.
    query.ParamByName("OVER_PAY").setValue(FieldValue());
    query.ParamByName("MASTERBILLID").setValue(FieldValue("B002"));
    EXPECT_EQ(failure<EDatabaseError>([&] { query.ExecSQL(); }), "No value for parameter 'OVER_PAY'");
    // The refusal comes before anything is written: PRE_PAY had a valid 7 bound, yet the row still
    // shows its seeded 2.5.
    EXPECT_EQ(bill("B002"), (Rows{{"2.5", "0.5"}}));

    // A double fixes the kind; a null bound afterwards is sent as null.
    query.ParamByName("OVER_PAY").setValue(FieldValue(1.0));
    query.ParamByName("OVER_PAY").setValue(FieldValue());
    // PRE_PAY and MASTERBILLID are not bound again; their values outlive the refused execution,
    // which is why the row ends with 7.
    EXPECT_EQ(query.ExecSQL(), 1);
    EXPECT_EQ(bill("B002"), (Rows{{"7", "null"}}));
}

// The commands' updates run without asking for the rows affected; they
// write and refuse as ExecSQL does.
TEST_F(Statement, UncountedExecutionWritesAndRefusesAlike)
{
    setBillUpdate();
    TSQLQuery& query = form->SQLQuery1;
    query.ParamByName("PRE_PAY").setValue(FieldValue(4.0));
    query.ParamByName("MASTERBILLID").setValue(FieldValue("B002"));
    // Here OVER_PAY was never assigned, whereas the test above assigned it a null; both end in the
    // same message.
    EXPECT_EQ(failure<EDatabaseError>([&] { query.ExecSQLUncounted(); }),
              "No value for parameter 'OVER_PAY'");
    EXPECT_EQ(bill("B002"), (Rows{{"2.5", "0.5"}}));
    query.ParamByName("OVER_PAY").setValue(FieldValue(1.0));
    // No count comes back from this call, so the row read by the probe is the only evidence of the
    // write.
    query.ExecSQLUncounted();
    EXPECT_EQ(bill("B002"), (Rows{{"4", "1"}}));
}

TEST_F(Statement, ParametersAreFoundWithoutRegardToCase)
{
    setBillUpdate();
    TSQLQuery& query = form->SQLQuery1;
    // Comparing addresses shows that the lookup hands out the parameter itself, so a value set
    // through the name is the one seen by index.
    EXPECT_EQ(&query.ParamByName("over_Pay"), &query.Params()[1]);
    EXPECT_EQ(failure<EDatabaseError>([&] { query.ParamByName("NOPE"); }),
              "SQLQuery1: Parameter 'NOPE' not found");
}

TEST_F(Statement, ExecuteAndOpenFailuresHaveTheirExactWords)
{
    TSQLQuery& query = form->SQLQuery1;
    // One query serves all the cases, so each must work from the state its predecessor left. The
    // execute without text gets its general message only while there is no earlier database error
    // to repeat, as the driver error test below shows.
    const struct {
        const char* what;
        std::vector<std::string> lines;
        bool open;
        const char* message;
    } cases[] = {
        {"open with no text", {}, true, "Missing query, table name or procedure name"},
        {"execute with no text", {}, false, "Unable to execute Query"},
        {"open of an update", {"UPDATE PROVIDER SET ADVPAY = 1 WHERE PROVIDER_ID = 'NONE'"}, true,
         "SQLQuery1: Cursor not returned from Query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        query.SQL.Clear();
        for (const std::string& line : c.lines)
            query.SQL.Add(line);
        // ExecSQL returns a count and Open returns nothing; the cast to void gives both branches
        // of the conditional the same type.
        EXPECT_EQ(failure<EDatabaseError>([&] { c.open ? query.Open() : void(query.ExecSQL()); }),
                  c.message);
        EXPECT_FALSE(query.Active());
    }

    setSql({"SELECT MASTERBILLID FROM PAY_MASTER"});
    query.Open();
    EXPECT_EQ(failure<EDatabaseError>([&] { query.ExecSQL(); }),
              "SQLQuery1: Cannot perform this operation on an open dataset");
    // The refused execution must leave the cursor as it was, not close it.
    EXPECT_TRUE(query.Active());
}

TEST_F(Statement, DatabaseErrorsComeInTheWordsOfTheDriverErrorRule)
{
    setSql({"SELECT * FROM NO_SUCH_TABLE"});
    const std::string message = failure<EDatabaseError>([&] { form->SQLQuery1.Open(); });
    // Only this prefix is fixed. What follows is the server's own wording, so it is searched just
    // for the table's name.
    const std::string fixed = "dbExpress Error: [0x0065]: SQL Error\r\nSQL Server Error: ";
    EXPECT_EQ(message.substr(0, fixed.size()), fixed);
    EXPECT_NE(message.find("NO_SUCH_TABLE"), std::string::npos) << message;
    EXPECT_FALSE(form->SQLQuery1.Active());

    // Without a text, execute repeats the statement's last database error.
    form->SQLQuery1.SQL.Clear();
    EXPECT_EQ(failure<EDatabaseError>([&] { form->SQLQuery1.ExecSQL(); }), message);
}

TEST_F(Statement, QueryIsReadForwardThroughItsFields)
{
    setSql({"SELECT MASTERBILLID, PRE_PAY FROM PAY_MASTER", "WHERE PROVIDER_ID = :PROVIDER_ID",
            "ORDER BY MASTERBILLID"});
    TSQLQuery& query = form->SQLQuery1;
    query.ParamByName("PROVIDER_ID").setValue(FieldValue("P1"));
    query.Open();
    ASSERT_EQ(query.FieldCount(), 2);
    std::vector<std::string> read;
    // Open already stands on the first row, so the end is tested before the first Next. The
    // lower-case name finds the PRE_PAY column.
    for (; !query.Eof(); query.Next())
        read.push_back(query.Field(0).text() + "=" + query.FieldByName("pre_pay").text());
    // The seeded B003 is absent because the bound supplier code filters it out.
    EXPECT_EQ(read, (std::vector<std::string>{"B001=1.5", "B002=2.5"}));
    // With two columns the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(failure<EListError>([&] { query.Field(2); }), "List index out of bounds (2)");
    // TAKE_PRE is a column of PAY_MASTER but was not selected; names are looked up among the
    // result's columns, not the table's.
    EXPECT_EQ(failure<EDatabaseError>([&] { query.FieldByName("TAKE_PRE"); }),
              "SQLQuery1: Field 'TAKE_PRE' not found");
}

TEST_F(Statement, QueryWithoutRowsIsAtEndAtOnce)
{
    setSql({"SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = 'NONE'"});
    TSQLQuery& query = form->SQLQuery1;
    query.Open();
    EXPECT_TRUE(query.Eof());
    // An empty result still has its columns: field 0 exists and reads as null with an empty text,
    // while index 1 is out of bounds as it would be with rows.
    EXPECT_TRUE(query.Field(0).isNull());
    EXPECT_EQ(query.FieldByName("PRE_PAY").text(), "");
    EXPECT_EQ(failure<EListError>([&] { query.Field(1); }), "List index out of bounds (1)");
    // Moving on from the end is allowed and changes nothing.
    query.Next();
    EXPECT_TRUE(query.Eof());
}

TEST_F(Statement, PreparationIsKeptUntilTheTextChanges)
{
    TSQLQuery& query = form->SQLQuery1;
    setSql({"UPDATE PROVIDER SET ADVPAY = :ADVPAY", "WHERE PROVIDER_ID = :PROVIDER_ID"});
    query.ParamByName("ADVPAY").setValue(FieldValue(5.0));
    query.ParamByName("PROVIDER_ID").setValue(FieldValue("P1"));
    // Parsing the text is enough to offer parameters and take their values; the first execution is
    // what prepares the statement.
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.ExecSQL(), 1);
    EXPECT_TRUE(query.Prepared());
    // A second run with new values uses the same preparation.
    query.ParamByName("PROVIDER_ID").setValue(FieldValue("P2"));
    EXPECT_EQ(query.ExecSQL(), 1);
    EXPECT_TRUE(query.Prepared());
    // ADVPAY was bound once and kept its 5 for the second run, so both suppliers show it.
    EXPECT_EQ(probe->column("SELECT ADVPAY FROM PROVIDER ORDER BY PROVIDER_ID"),
              (std::vector<std::string>{"5", "5"}));

    // Adding a line is a text change: unprepared, parameters parsed again
    // with the values of same-named ones.
    query.SQL.Add("AND ADVPAY = :ADVPAY");
    EXPECT_FALSE(query.Prepared());
    // Each occurrence of a name is a parameter of its own: ADVPAY, PROVIDER_ID and ADVPAY again
    // make three, and the new third one takes over the 5 of the first.
    ASSERT_EQ(query.Params().Count(), 3);
    EXPECT_EQ(query.Params()[1].Value(), FieldValue("P2"));
    EXPECT_EQ(query.Params()[2].Value(), FieldValue(5.0));

    // Clearing starts with unbound parameters; an open query keeps its
    // preparation when it is closed.
    setSql({"SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = :PROVIDER_ID"});
    // The previous text had a PROVIDER_ID bound to P2. Adding a line carries such values over, but
    // replacing the whole text drops them even when the name is the same.
    EXPECT_TRUE(query.ParamByName("PROVIDER_ID").isNull());
    query.ParamByName("PROVIDER_ID").setValue(FieldValue("P1"));
    query.Open();
    query.Close();
    EXPECT_TRUE(query.Prepared());
}

TEST_F(Statement, OutsideATransactionCommittedAsItReturnsInsideUndoneByRollback)
{
    TSQLQuery& query = form->SQLQuery1;
    TSQLConnection& connection = *form->SQLConnection1;
    setSql({"UPDATE PROVIDER SET ADVPAY = :ADVPAY WHERE PROVIDER_ID = 'P1'"});

    query.ParamByName("ADVPAY").setValue(FieldValue(11.0));
    query.ExecSQL();
    EXPECT_EQ(probe->column("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'P1'"),
              std::vector<std::string>{"11"});

    connection.OpenTransaction(connection.IsolationSetting());
    query.ParamByName("ADVPAY").setValue(FieldValue(22.0));
    query.ExecSQL();
    connection.RollbackTransaction();
    // The value returns to the 11 committed before the transaction began, not to the seeded 0, so
    // the rollback undid only the work done inside it.
    EXPECT_EQ(probe->column("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'P1'"),
              std::vector<std::string>{"11"});
}

// Hostile texts typed as a supplier code or a bill number travel as values:
// they match no row, or the database refuses a value longer than its column;
// either way nothing else changes.
TEST_F(Statement, TypedValuesNeverBecomeSql)
{
    TSQLQuery& query = form->SQLQuery1;
    TClientDataSet& cache = form->ClientDataSet1;
    // Turns a refusal for length into zero matches, so both permitted outcomes compare alike. Any
    // other database error fails the check and shows its message.
    const auto matches = [](const std::function<int64_t()>& run) -> int64_t {
        try {
            return run();
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("string right truncation"), std::string::npos) << e.what();
            return 0;
        }
    };
    // Setting the text drops earlier bindings, so both values are bound on every call. The result
    // is the number of rows the bill number reached.
    const auto billUpdate = [&](const std::string& bill) {
        setSql({"UPDATE PAY_MASTER SET PRE_PAY = :PRE_PAY", "WHERE MASTERBILLID = :MASTERBILLID"});
        query.ParamByName("PRE_PAY").setValue(FieldValue(99.0));
        query.ParamByName("MASTERBILLID").setValue(FieldValue(bill));
        return query.ExecSQL();
    };
    const struct {
        const char* place;
        std::function<int64_t(const std::string&)> run;
    } places[] = {
        {"bill number of an update", billUpdate},
        {"supplier code of an update",
         [&](const std::string& supplier) {
             setSql({"UPDATE PROVIDER SET ADVPAY = :ADVPAY WHERE PROVIDER_ID = :PROVIDER_ID"});
             query.ParamByName("ADVPAY").setValue(FieldValue(99.0));
             query.ParamByName("PROVIDER_ID").setValue(FieldValue(supplier));
             return query.ExecSQL();
         }},
        {"supplier code of a cache",
         [&](const std::string& supplier) {
             // The cache is still open from the previous hostile text when this runs again, so it
             // is closed before its text and parameter are set.
             cache.Close();
             cache.setCommandText("SELECT * FROM PAY_MASTER WHERE PROVIDER_ID = :PROVIDER_ID");
             cache.ParamByName("PROVIDER_ID").setValue(FieldValue(supplier));
             cache.Open();
             return int64_t(cache.RecordCount());
         }},
    };
    // Spliced between quotes, the first text would give PROVIDER_ID = 'X' OR '1'='1', which is
    // true for every row; the second would append a statement of its own. Sent as values, they are
    // merely codes that no row has.
    const std::string hostiles[] = {"X' OR '1'='1", "1; DELETE FROM PAY_SUB", "' OR ''='"};
    for (const std::string& hostile : hostiles) {
        SCOPED_TRACE(hostile);
        for (const auto& place : places) {
            SCOPED_TRACE(place.place);
            // Taken anew for each place, so a difference is reported under the place and text that
            // caused it.
            const Rows before = everything();
            EXPECT_EQ(matches([&] { return place.run(hostile); }), 0);
            EXPECT_EQ(everything(), before);
        }
    }

    // A bill that really has such a number is the only row that changes.
    for (const std::string& hostile : {hostiles[0], hostiles[2]}) {
        SCOPED_TRACE(hostile);
        probe->execute("INSERT INTO PAY_MASTER (MASTERBILLID, PROVIDER_ID) VALUES (" + literal(hostile)
                       + ", 'P9')");
        // Read after the insert, so the new row itself does not count as a change. On the second
        // pass the first hostile bill is still there and must stay untouched too.
        const Rows before = everything();
        EXPECT_EQ(billUpdate(hostile), 1);
        // OVER_PAY is null because the insert left it out and the update sets only PRE_PAY.
        EXPECT_EQ(bill(hostile), (Rows{{"99", "null"}}));
        const Rows after = everything();
        // Equal sizes make the indexing below valid, and the fixed order means that row i is the
        // same bill or line in both lists.
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i)
            changed += after[i] != before[i];
        EXPECT_EQ(changed, 1);
    }
}

} // namespace
