// Fields: what reading gives, setting by the field's kind, the failures and
// the owner's part in a write.

#include "ValuesTestSupport.h"
#include "support/Failure.h"

#include "data/Field.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tallyfix;
using tallyfix::test::failure;
using tallyfix::test::SeparatorScope;

namespace {

// Keeps one row's value for one field and records what the field asked of it.
class OneValueOwner : public FieldOwner {
public:
    FieldValue fieldData(const TField&) const override { return stored; }
    void checkFieldWrite(const TField&) override
    {
        // Recorded before the refusal, so a refused write still leaves "check" in the list,
        // without a "store".
        calls.push_back("check");
        if (!writable)
            throw EDatabaseError("Dataset1: Dataset not in edit or insert mode");
    }
    void storeFieldData(TField&, FieldValue value) override
    {
        calls.push_back("store");
        stored = std::move(value);
    }

    FieldValue stored;
    bool writable = true;
    std::vector<std::string> calls;
};

TEST(WholeNumberField, RoundsDoublesToNearestEven)
{
    struct Case {
        FieldValue value;
        int32_t stored;
    };
    // Ties go to the even neighbour: 2.5 gives 2 but 3.5 gives 4. The two values near the 32-bit
    // limits are accepted because rounding comes before the range test: 2147483647.4 drops to the
    // largest integer, and -2147483648.5 ties to the even -2147483648.
    const Case cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {1234.5, 1234},
        {1235.5, 1236},
        {0.49, 0},
        {2147483647.4, 2147483647},
        {-2147483648.5, -2147483647 - 1},
        {7, 7},
    };
    TIntegerField field("COVER_PAY");
    for (const auto& c : cases) {
        SCOPED_TRACE(generalNumberText(c.value.toDouble()));
        field.setValue(c.value);
        EXPECT_EQ(field.value(), FieldValue(c.stored));
    }
}

TEST(WholeNumberField, FailedSetsKeepTheOldValue)
{
    TIntegerField field("COVER_PAY");
    field.setDisplayLabel("累計預付");
    // The 17 is the value that every refused set below must leave in place.
    field.setValue(FieldValue(17));
    const std::string invalid = "Invalid value for field '累計預付'";
    const std::string invalidOp = "Invalid floating point operation";

    struct Case {
        FieldValue value;
        bool invalidOperation;  // else "Invalid value for field"
    };
    // Two limits apply in turn. A double that does not fit 64 bits is an invalid operation; one
    // that fits but rounds to something outside 32 bits is an invalid value for the field. Text is
    // refused by setValue even when it reads as a number; setText is the call that converts it.
    const Case cases[] = {
        {2147483647.5, false},   // ties to the even 2147483648
        {-2147483649.5, false},  // ties to the even -2147483650
        {9.2e18, false},         // fits 64 bits, not 32
        {9.3e18, true},          // beyond 2^63
        {-1e19, true},
        {std::numeric_limits<double>::quiet_NaN(), true},
        {"12", false},
    };
    for (const auto& c : cases) {
        // The last case holds text, so its trace is taken from text() and not from a double.
        SCOPED_TRACE(::testing::PrintToString(c.value.kind() == ValueKind::String
                                                  ? c.value.text()
                                                  : generalNumberText(c.value.toDouble())));
        if (c.invalidOperation)
            EXPECT_EQ(failure<EInvalidOp>([&] { field.setValue(c.value); }), invalidOp);
        else
            EXPECT_EQ(failure<EDatabaseError>([&] { field.setValue(c.value); }), invalid);
        EXPECT_EQ(field.value(), FieldValue(17));
    }
}

TEST(WholeNumberField, ReadsAsDecimalText)
{
    TIntegerField field("N");
    // The smallest 32-bit integer is written as a subtraction because 2147483648 itself does not
    // fit an int. It also has no positive counterpart, which makes it the edge case for turning a
    // number into text.
    field.setValue(FieldValue(-2147483647 - 1));
    EXPECT_EQ(field.text(), "-2147483648");
    field.setValue(FieldValue(1200));
    EXPECT_EQ(field.text(), "1200");
}

TEST(FloatField, StoresDoublesAndClearsOnNull)
{
    TFloatField field("PAY_AMT");
    field.setValue(FieldValue(5));
    EXPECT_EQ(field.value(), FieldValue(5.0));

    // The sum of the two doubles is not exactly 0.3. The field keeps it to the last bit, while its
    // text is rounded to 15 significant digits and so reads "0.3".
    field.setValue(FieldValue(0.1) + FieldValue(0.2));
    EXPECT_EQ(field.value(), FieldValue(0.30000000000000004));
    EXPECT_EQ(field.text(), "0.3");
    EXPECT_EQ(field.displayText(), "0.3");

    field.setValue(FieldValue());
    EXPECT_TRUE(field.isNull());
    EXPECT_TRUE(field.value().isNull());
    EXPECT_EQ(field.text(), "");

    EXPECT_EQ(failure<EDatabaseError>([&] { field.setValue(FieldValue("1.5")); }),
              "Invalid value for field 'PAY_AMT'");
    // The refused text leaves the field as the null set before it did.
    EXPECT_TRUE(field.isNull());
}

TEST(NumberFields, RangeTestOnlyWhenALimitIsSet)
{
    TFloatField amount("AMOUNT");
    amount.setValue(FieldValue(-1e300));  // no limits: anything goes
    // Setting one limit is enough to turn the test on, and the other then counts as 0, as the
    // message's "0 to 100" shows. The limit itself is allowed: 100 passes and 150.5 fails.
    amount.MaxValue = 100.0;
    amount.setValue(FieldValue(100.0));
    EXPECT_EQ(failure<EDatabaseError>([&] { amount.setValue(FieldValue(150.5)); }),
              "150.5 is not a valid value for field 'AMOUNT'. The allowed range is 0 to 100");
    EXPECT_EQ(amount.value(), FieldValue(100.0));

    TIntegerField count("N");
    count.setDisplayLabel("Count");
    count.MinValue = 1.0;
    count.MaxValue = 10.0;
    // 0.4 rounds to 0 before the test.
    EXPECT_EQ(failure<EDatabaseError>([&] { count.setValue(FieldValue(0.4)); }),
              "0 is not a valid value for field 'Count'. The allowed range is 1 to 10");
    // Nothing was stored before the refusal, so the field is still null.
    EXPECT_TRUE(count.isNull());
}

TEST(TextField, KeepsTextAsIsAndNumbersAsText)
{
    TStringField field("PROVIDER_ID", 20);
    field.setValue(FieldValue("  B 01 "));
    EXPECT_EQ(field.value(), FieldValue("  B 01 "));
    EXPECT_EQ(field.text(), "  B 01 ");

    // From here on numbers are turned into text with a comma, so 1234.5 is kept as "1234,5". The
    // scope object puts the old separator back when the test ends.
    const SeparatorScope scope(',');
    field.setValue(FieldValue(1234.5));
    EXPECT_EQ(field.value(), FieldValue("1234,5"));
    field.setValue(FieldValue(42));
    EXPECT_EQ(field.value(), FieldValue("42"));
}

// Sets LC_CTYPE for one test and puts the old one back.
class CharacterLocale {
public:
    // A null name only asks for the current locale. The answer is copied into a string at once,
    // since a later setlocale call may overwrite the buffer it points to.
    explicit CharacterLocale(const char* name) : m_saved(std::setlocale(LC_CTYPE, nullptr))
    {
        // setlocale returns null for a locale it cannot set and leaves the current one in force.
        m_active = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CharacterLocale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

TEST(TextField, StoresAtMostSizeBytes)
{
    const std::string twoChinese = "\xe6\xb8\xac\xe8\xa9\xa6";  // 測試, three bytes each
    struct Case {
        const char* locale;
        std::string text;
        int size;
        std::string stored;
    };
    // The size counts bytes, and the text is 2 + 3 + 3 = 8 bytes long. In the C locale, size 6
    // cuts inside the second Chinese character. In UTF-8 only whole characters are kept: size 6
    // leaves 2 + 3 = 5 bytes, as the next character would need 8, and size 4 leaves just "ab".
    const Case cases[] = {
        {"C", "ABCDEFGHIJKL", 10, "ABCDEFGHIJ"},
        {"C", "ABC", 10, "ABC"},
        {"C", "ab" + twoChinese, 6, "ab" + twoChinese.substr(0, 4)},  // bytes only
        {"C.UTF-8", "ab" + twoChinese, 6, "ab" + twoChinese.substr(0, 3)},
        {"C.UTF-8", "ab" + twoChinese, 4, "ab"},
        {"C.UTF-8", "ab" + twoChinese, 8, "ab" + twoChinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " size " + std::to_string(c.size));
        const CharacterLocale locale(c.locale);
        // The skip leaves the whole test, not only this case; the C locale cases come first and
        // have run by then.
        if (!locale.active())
            GTEST_SKIP() << "locale " << c.locale << " is not installed";
        TStringField field("MASTERBILLID", c.size);
        field.setValue(FieldValue(c.text));
        EXPECT_EQ(field.value(), FieldValue(c.stored));
    }
}

TEST(OwnedField, AsksTheOwnerFirstAndStoresThere)
{
    OneValueOwner owner;
    owner.stored = FieldValue(3);
    TIntegerField field("COVER_PAY");
    field.setOwner(&owner);
    EXPECT_EQ(field.value(), FieldValue(3));
    EXPECT_EQ(field.text(), "3");

    // The owner receives the converted value, 2 and not 2.5, so rounding is done by the field
    // before it stores.
    field.setValue(FieldValue(2.5));
    EXPECT_EQ(owner.stored, FieldValue(2));
    field.setValue(FieldValue());
    EXPECT_TRUE(owner.stored.isNull());
    // A null goes through the same two steps as a number.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"check", "store", "check", "store"}));

    // The owner refuses before the read-only test or any conversion.
    owner.calls.clear();
    owner.writable = false;
    field.ReadOnly = true;
    // This set could fail for three reasons at once: the owner refuses, the field is read-only,
    // and 1e30 is too large for an integer. The owner's message shows which test comes first.
    EXPECT_EQ(failure<EDatabaseError>([&] { field.setValue(FieldValue(1e30)); }),
              "Dataset1: Dataset not in edit or insert mode");
    EXPECT_EQ(owner.calls, std::vector<std::string>{"check"});
    EXPECT_TRUE(owner.stored.isNull());
}

TEST(ReadOnlyField, RefusesEveryValue)
{
    // Null is tried as well, because clearing a read-only field is also a change.
    for (const FieldValue& value : {FieldValue(1.5), FieldValue()}) {
        TFloatField field("PAY_AMT");
        field.setDisplayLabel("付款金額");
        // The value has to be set before ReadOnly, which would refuse it.
        field.setValue(FieldValue(9.0));
        field.ReadOnly = true;
        EXPECT_EQ(failure<EDatabaseError>([&] { field.setValue(value); }), "Field '付款金額' cannot be modified");
        EXPECT_EQ(field.value(), FieldValue(9.0));
    }
}

TEST(FieldText, SetsByTheFieldsKind)
{
    const SeparatorScope scope(',');
    TFloatField amount("AMOUNT");
    TIntegerField count("COUNT");
    TStringField code("CODE", 10);

    struct Case {
        TField* field;
        const char* text;
        FieldValue expected;
    };
    // Numbers may have spaces around them, a sign and, for the float field, an exponent, with the
    // comma as separator here. The text field keeps its spaces. Empty text means null for all
    // three kinds, the text field included.
    const Case cases[] = {
        {&amount, " 12,5 ", 12.5},
        {&amount, "-1E3", -1000.0},
        {&amount, "", FieldValue()},
        {&count, "42", 42},
        {&count, " +7 ", 7},
        {&count, "-2147483648", -2147483647 - 1},
        {&count, "", FieldValue()},
        {&code, " x ", " x "},
        {&code, "", FieldValue()},
    };
    // The fields are shared between cases, so each empty text clears a value left by the case
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field->FieldName()) + " \"" + c.text + "\"");
        c.field->setText(c.text);
        EXPECT_EQ(c.field->value(), c.expected);
    }
}

TEST(FieldText, FailsOnTextsThatAreNotNumbers)
{
    const SeparatorScope scope('.');
    TFloatField amount("AMOUNT");
    TIntegerField count("COUNT");
    amount.setValue(FieldValue(1.0));
    count.setValue(FieldValue(1));

    // "1,5" fails only because the separator is a point in this test. "INF" is refused too, so
    // infinity cannot be entered as text.
    for (const char* text : {"abc", "1,5", "INF", "-"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failure<EConvertError>([&] { amount.setText(text); }),
                  std::string("'") + text + "' is not a valid floating point value");
        EXPECT_EQ(amount.value(), FieldValue(1.0));
    }
    // "4.5" is refused and not rounded, unlike the double 4.5 given to setValue. "2147483648" is
    // one above the largest 32-bit integer, and "1 2" shows that spaces are accepted around a
    // number but not inside it.
    for (const char* text : {"4.5", "x1", "2147483648", "+-3", "1 2"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failure<EConvertError>([&] { count.setText(text); }),
                  std::string("'") + text + "' is not a valid integer value");
        EXPECT_EQ(count.value(), FieldValue(1));
    }
}

} // namespace
