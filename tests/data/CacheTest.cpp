// The cached result set ClientDataSet1 behind DataSetProvider1 and
// SQLDataSet1: opening, moving, fields by name, persistent fields, editing in
// the cache only, the command text and its parameters, the default order.

#include "DataComponents.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tallyfix;
using namespace tallyfix::test;

namespace {

using Texts = std::vector<std::string>;

// In the seed P1 owns B001 (PRE_PAY 1.5) and B002 (2.5), inserted with B002 first, so the ORDER BY
// fixes which row the tests meet first.
const char* const supplierBills =
    "SELECT MASTERBILLID, PROVIDER_ID, PRE_PAY FROM PAY_MASTER WHERE PROVIDER_ID = 'P1' "
    "ORDER BY MASTERBILLID";

// Fixture for the cache tests. SetUp gives each test its own seeded database, so edits and
// settings of one test never reach another. The two field pointers stay null until addBillFields()
// runs, and tests that use them call it before the first open, because an open binds the fields
// that exist by then.
class Cache : public DataTest {
protected:
    TClientDataSet& cache() { return form->ClientDataSet1; }

    // The values of one field, row by row from the current one to the end.
    Texts walk(const std::string& fieldName)
    {
        Texts values;
        // Leaves the cache at Eof, so a second walk without a reopen returns nothing. Next() also
        // ends a pending edit, posting it if a field was written.
        for (; !cache().Eof(); cache().Next())
            values.push_back(cache().FieldByName(fieldName).text());
        return values;
    }

    // Two persistent fields as ClientDataSet1 declares them.
    void addBillFields()
    {
        // The fields belong to ClientDataSet1. These pointers only refer to them and are valid as
        // long as the form lives. Both fields are required, and the label, not the column name, is
        // what error messages show.
        masterBillId = &form->addField<TStringField>("沖帳單號", true, "MASTERBILLID", 20);
        coverPay = &form->addField<TIntegerField>("累計預付", true, "COVER_PAY");
    }

    TStringField* masterBillId = nullptr;
    TIntegerField* coverPay = nullptr;
};

TEST_F(Cache, CommandWithoutRows)
{
    // SetUp builds the components without opening the cache, so even counting rows is refused
    // here.
    EXPECT_EQ(failure<EDatabaseError>([&] { cache().RecordCount(); }),
              "ClientDataSet1: Cannot perform this operation on a closed dataset");
    openCache("SELECT * FROM PAY_MASTER WHERE PROVIDER_ID = 'NONE'");
    EXPECT_TRUE(cache().Active());
    EXPECT_TRUE(cache().Eof());
    EXPECT_EQ(cache().RecordCount(), 0);
    // Moving on in an empty result is no error; Eof simply stays true. Applying without changes
    // likewise reports 0 errors.
    cache().Next();
    EXPECT_TRUE(cache().Eof());
    EXPECT_EQ(cache().ApplyUpdates(0), 0);
}

TEST_F(Cache, NextPastTheLastRowSetsEofAndKeepsTheLastRow)
{
    openCache(supplierBills);
    EXPECT_FALSE(cache().Eof());
    EXPECT_EQ(cache().RecordCount(), 2);
    // The walk's last Next() finds no row after B002. It sets Eof but leaves B002 current, which
    // is why the field reads below still work.
    EXPECT_EQ(walk("MASTERBILLID"), (Texts{"B001", "B002"}));
    EXPECT_TRUE(cache().Eof());
    EXPECT_EQ(cache().FieldByName("MASTERBILLID").text(), "B002");
    EXPECT_EQ(cache().FieldByName("PRE_PAY").value(), FieldValue(2.5));
    cache().Next();
    EXPECT_EQ(cache().FieldByName("MASTERBILLID").text(), "B002");
}

TEST_F(Cache, RefusalsHaveTheirWords)
{
    // Each operation starts from a closed cache with the usual provider settings and must raise
    // EDatabaseError with exactly this message.
    const struct {
        const char* what;
        std::function<void()> operation;
        const char* message;
    } cases[] = {
        {"next on a closed cache", [&] { cache().Next(); },
         "ClientDataSet1: Cannot perform this operation on a closed dataset"},
        {"no provider of that name",
         [&] {
             // The provider is found by name in the form's component list, and no component there
             // has this name.
             cache().ProviderName = "DataSetProvider9";
             openCache(supplierBills);
         },
         "ClientDataSet1: Missing data provider or data packet"},
        {"provider without command texts",
         [&] {
             form->DataSetProvider1.poAllowCommandText = false;
             openCache(supplierBills);
         },
         "CommandText changes are not allowed"},
        {"write while browsing",
         [&] {
             openCache(supplierBills);
             cache().FieldByName("PRE_PAY").setValue(FieldValue(1.0));
         },
         "ClientDataSet1: Dataset not in edit or insert mode"},
        {"post while browsing",
         [&] {
             openCache(supplierBills);
             cache().Post();
         },
         "ClientDataSet1: Dataset not in edit or insert mode"},
        {"write a computed column",
         [&] {
             // MORE is an expression, not a table column. Edit() comes first so that the refusal
             // is about the field and not about the browsing state.
             openCache("SELECT MASTERBILLID, PRE_PAY + 1 AS MORE FROM PAY_MASTER");
             cache().Edit();
             cache().FieldByName("MORE").setValue(FieldValue(1.0));
         },
         "Field 'MORE' cannot be modified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure<EDatabaseError>(c.operation), c.message);
        // Undoes what the case changed. Without this the unknown provider name or the switched-off
        // option would make the following cases fail with the wrong message.
        cache().Close();
        cache().ProviderName = "DataSetProvider1";
        form->DataSetProvider1.poAllowCommandText = true;
    }
}

TEST_F(Cache, EditWithoutWritingIsCancelledByNext)
{
    openCache(supplierBills);
    cache().Edit();
    EXPECT_EQ(cache().State(), DataSetState::Edit);
    // No field was written since Edit(), so moving on drops the edit instead of posting it, and no
    // change is counted.
    cache().Next();
    EXPECT_EQ(cache().State(), DataSetState::Browse);
    EXPECT_EQ(cache().ChangeCount(), 0);
}

TEST_F(Cache, WrittenFieldIsPostedByNextIntoTheCacheOnly)
{
    openCache(supplierBills);
    cache().Next();  // B002, the last row
    cache().Edit();
    cache().FieldByName("PRE_PAY").setValue(FieldValue(8.75));
    // There is no row after B002, yet Next() still posts the written value. Eof becomes true and
    // B002 stays current, so the next read sees 8.75.
    cache().Next();
    EXPECT_TRUE(cache().Eof());
    EXPECT_EQ(cache().State(), DataSetState::Browse);
    EXPECT_EQ(cache().FieldByName("PRE_PAY").value(), FieldValue(8.75));
    EXPECT_EQ(cache().ChangeCount(), 1);
    // The probe asks the database over its own connection. It still finds the seeded 2.5, since
    // only ApplyUpdates() would write the change.
    EXPECT_EQ(probe->column("SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = 'B002'"), Texts{"2.5"});
}

TEST_F(Cache, FieldsAreFoundWithoutRegardToCase)
{
    openCache("SELECT M.*, P.BEFORE_ADVPAY FROM PAY_MASTER M "
              "JOIN PROVIDER P ON P.PROVIDER_ID = M.PROVIDER_ID ORDER BY M.MASTERBILLID");
    // The lookup ignores case, but the field answers with the column's own spelling. The first row
    // is B001 of P1, whose seeded BEFORE_ADVPAY is 100.
    EXPECT_EQ(cache().FieldByName("before_ADVPAY").FieldName(), "BEFORE_ADVPAY");
    EXPECT_EQ(cache().FieldByName("before_ADVPAY").value(), FieldValue(100.0));
    EXPECT_EQ(cache().FieldByName("take_pre").FieldName(), "TAKE_PRE");
    EXPECT_EQ(failure<EDatabaseError>([&] { cache().FieldByName("X"); }),
              "ClientDataSet1: Field 'X' not found");
}

TEST_F(Cache, PersistentFieldsAreBoundByNameAndKindClass)
{
    addBillFields();
    // The first command has no column MASTERBILLID, since PROVIDER_ID is renamed to MASTER. The
    // second has both columns, but a BIGINT arrives as LargeInt and an Integer field does not take
    // it.
    const struct {
        const char* command;
        const char* message;
    } failures[] = {
        {"SELECT PROVIDER_ID AS MASTER, CAST(1 AS INTEGER) AS COVER_PAY FROM PAY_MASTER",
         "ClientDataSet1: Field '沖帳單號' not found"},
        {"SELECT MASTERBILLID, CAST(1 AS BIGINT) AS COVER_PAY FROM PAY_MASTER",
         "ClientDataSet1: Type mismatch for field '累計預付', expecting: Integer actual: LargeInt"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(failure<EDatabaseError>([&] { openCache(c.command); }), c.message);
        // A failed binding must leave nothing half open: cache and source are both closed and the
        // field holds no value.
        EXPECT_FALSE(cache().Active());
        EXPECT_FALSE(form->SQLDataSet1.Active());
        EXPECT_TRUE(masterBillId->isNull());
    }

    // A bound field reads its column by name; a column without a field is
    // reached by none; a shorter text column gives the field its size.
    openCache("SELECT PRE_PAY, CAST(2 AS SMALLINT) AS \"cover_pay\", CAST(MASTERBILLID AS VARCHAR(8)) "
              "AS MASTERBILLID FROM PAY_MASTER ORDER BY MASTERBILLID");
    EXPECT_EQ(masterBillId->text(), "B001");
    // The quoted lower-case column still matches COVER_PAY, and an Integer field accepts a
    // SMALLINT column, giving its value as int32_t.
    EXPECT_EQ(coverPay->value(), FieldValue(int32_t(2)));
    EXPECT_EQ(masterBillId->Size, 8);
    // Three columns arrive but only the two persistent fields count, so PRE_PAY cannot be reached
    // by name. The size of 8 above replaces the declared 20.
    EXPECT_EQ(cache().FieldCount(), 2);
    EXPECT_EQ(failure<EDatabaseError>([&] { cache().FieldByName("PRE_PAY"); }),
              "ClientDataSet1: Field 'PRE_PAY' not found");
}

// The rows go into the cache as they are fetched, after the fields are
// bound: a row that fails on the way undoes the whole open.
TEST_F(Cache, ARowFailingDuringTheFetchLeavesEverythingClosed)
{
    addBillFields();
    // The divisor is the bill's last digit minus 2: B001 gives 1 / (1 - 2) = -1, while B002 gives
    // 1 / 0 and fails.
    const std::string failing =
        "SELECT MASTERBILLID, CAST(1 / (CAST(SUBSTRING(MASTERBILLID FROM 4) AS INTEGER) - 2) AS INTEGER) "
        "AS COVER_PAY FROM PAY_MASTER ORDER BY MASTERBILLID";
    const std::string message = failure<EDatabaseError>([&] { openCache(failing); });
    // Only a part of the message is compared, because the rest of the wording comes from the
    // server.
    EXPECT_NE(message.find("divide by zero"), std::string::npos) << message;
    EXPECT_FALSE(cache().Active());
    EXPECT_FALSE(form->SQLDataSet1.Active());
    EXPECT_TRUE(masterBillId->isNull());

    // The same fields must bind again after the failure, and RecordCount() must show the three
    // seeded bills with no row left over from the failed fetch.
    openCache("SELECT MASTERBILLID, CAST(7 AS INTEGER) AS COVER_PAY FROM PAY_MASTER ORDER BY MASTERBILLID");
    EXPECT_EQ(cache().RecordCount(), 3);
    EXPECT_EQ(masterBillId->text(), "B001");
    EXPECT_EQ(coverPay->value(), FieldValue(int32_t(7)));
}

TEST_F(Cache, PostStopsAtARequiredNullField)
{
    addBillFields();
    openCache("SELECT MASTERBILLID, CAST(NULL AS INTEGER) AS COVER_PAY FROM PAY_MASTER "
              "ORDER BY MASTERBILLID");
    cache().Edit();
    // Writing a field makes the edit one that Next() must post. Without it Next() would just
    // cancel, and the required field would not be checked.
    masterBillId->setValue(FieldValue("B00X"));
    // Both operations run on the same pending edit. The first refusal has to keep the Edit state
    // and the written text, or the second would not start from the same point.
    for (const auto& [what, operation] :
         std::vector<std::pair<const char*, std::function<void()>>>{
             {"post", [&] { cache().Post(); }}, {"next", [&] { cache().Next(); }}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(failure<EDatabaseError>(operation), "Field '累計預付' must have a value");
        EXPECT_EQ(cache().State(), DataSetState::Edit);
        EXPECT_EQ(masterBillId->text(), "B00X");
    }
    // The Integer field converts the float 3.0, so it reads back as int32_t 3 and the post goes
    // through.
    coverPay->setValue(FieldValue(3.0));
    cache().Post();
    EXPECT_EQ(cache().ChangeCount(), 1);
    EXPECT_EQ(coverPay->value(), FieldValue(int32_t(3)));
}

TEST_F(Cache, CommandTextAndItsParametersSurviveSettingAndReopening)
{
    const std::string command =
        "SELECT MASTERBILLID FROM PAY_MASTER WHERE PROVIDER_ID = :PROVIDER_ID ORDER BY MASTERBILLID";
    cache().setCommandText(command);
    cache().ParamByName("provider_id").setValue(FieldValue("P2"));
    // Setting the same text again must not lose the value P2 given to the parameter under a
    // lower-case name.
    cache().setCommandText(command);
    EXPECT_EQ(cache().ParamByName("PROVIDER_ID").Value(), FieldValue("P2"));
    EXPECT_EQ(failure<EDatabaseError>([&] { cache().ParamByName("NOPE"); }),
              "ClientDataSet1: Parameter 'NOPE' not found");
    cache().Open();
    EXPECT_EQ(walk("MASTERBILLID"), Texts{"B003"});

    cache().Close();
    cache().Open();
    EXPECT_EQ(walk("MASTERBILLID"), Texts{"B003"});

    cache().Close();
    // A parameter changed while the cache is closed takes effect at the next open: P1 gives B001
    // and B002 in place of P2's B003.
    cache().ParamByName("PROVIDER_ID").setValue(FieldValue("P1"));
    cache().Open();
    EXPECT_EQ(walk("MASTERBILLID"), (Texts{"B001", "B002"}));

    // Without a value the open fails and the cache stays closed.
    cache().Close();
    cache().setCommandText("SELECT * FROM PAY_MASTER WHERE MASTERBILLID = :BILL");
    EXPECT_EQ(failure<EDatabaseError>([&] { cache().Open(); }), "No value for parameter 'BILL'");
    EXPECT_FALSE(cache().Active());
}

TEST_F(Cache, RowsArePresentedInTheOrderByOrder)
{
    // Each command must come out in its own ORDER BY. In the third, P2 sorts before P1 because of
    // DESC, so B003 leads, and P1's two bills follow in ascending order.
    const struct {
        const char* command;
        Texts order;
    } cases[] = {
        {"SELECT MASTERBILLID FROM PAY_MASTER ORDER BY MASTERBILLID", {"B001", "B002", "B003"}},
        {"SELECT MASTERBILLID FROM PAY_MASTER ORDER BY MASTERBILLID DESC", {"B003", "B002", "B001"}},
        {"SELECT MASTERBILLID, PROVIDER_ID FROM PAY_MASTER ORDER BY PROVIDER_ID DESC, MASTERBILLID",
         {"B003", "B001", "B002"}},
        // A null sorts below every number.
        {"SELECT M.MASTERBILLID, M.PRE_PAY FROM PAY_MASTER M ORDER BY M.PRE_PAY DESC",
         {"B002", "B001", "B003"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        openCache(c.command);
        EXPECT_EQ(walk("MASTERBILLID"), c.order);
    }
}

TEST_F(Cache, ClosingDiscardsEditsThatWereNeverApplied)
{
    openCache(supplierBills);
    cache().Edit();
    cache().FieldByName("PRE_PAY").setValue(FieldValue(99.0));
    cache().Post();
    cache().Next();
    cache().Edit();
    cache().FieldByName("PRE_PAY").setValue(FieldValue(98.0));
    // Only the posted 99.0 counts. The 98.0 on the second row is still a pending edit, so the
    // close below has to discard one change of each kind.
    ASSERT_EQ(cache().ChangeCount(), 1);

    cache().Close();
    // Opening again with the unchanged command text reads the rows afresh from the database, so
    // the seeded 1.5 and 2.5 return.
    cache().Open();
    EXPECT_EQ(cache().ChangeCount(), 0);
    EXPECT_EQ(walk("PRE_PAY"), (Texts{"1.5", "2.5"}));
    EXPECT_EQ(probe->column("SELECT PRE_PAY FROM PAY_MASTER WHERE PROVIDER_ID = 'P1' ORDER BY 1"),
              (Texts{"1.5", "2.5"}));
}

} // namespace
