// The one CSV writer of the batch report and the journal's CSV, and the
// exact value texts both write: no database, no window.

#include "recalc/Csv.h"
#include "recalc/ValueText.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tallyfix::recalc {
namespace {

// A comma, a quote, a CR or LF, or a blank at either end puts a field in quotes; an inner blank or
// Big5 bytes alone do not, and the bytes pass through unchanged. Quotes inside are doubled, so a
// field of two quotes comes out as six: four for the content and one at each end.
TEST(Csv, AFieldIsQuotedExactlyWhenItMustBe)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string field;
    };
    const Case cases[] = {
        {"plain", "PM1130203003", "PM1130203003"},
        {"empty", "", ""},
        {"comma", "P,M", "\"P,M\""},
        {"quote", "P\"M", "\"P\"\"M\""},
        {"only quotes", "\"\"", "\"\"\"\"\"\""},
        {"CR", "a\rb", "\"a\rb\""},
        {"LF", "a\nb", "\"a\nb\""},
        {"CR LF", "failed: x\r\ny", "\"failed: x\r\ny\""},
        {"leading blank", " S1", "\" S1\""},
        {"trailing blank", "S1 ", "\"S1 \""},
        {"inner blank", "not written", "not written"},
        {"Big5", "\xA4\xA4\xA4\xE5", "\xA4\xA4\xA4\xE5"},
        {"Big5 with a comma", "\xA4\xA4,\xA4\xE5", "\"\xA4\xA4,\xA4\xE5\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(csvField(c.bytes), c.field);
    }
}

TEST(Csv, ARecordJoinsItsFieldsWithCommasAndEndsWithCrLf)
{
    EXPECT_EQ(csvRecord({"supplier", "S,1", "", "a\"b"}), "supplier,\"S,1\",,\"a\"\"b\"\r\n");
    // A single empty field and no fields at all give the same bare line end, so a reader cannot
    // tell the two records apart.
    EXPECT_EQ(csvRecord({""}), "\r\n");
    EXPECT_EQ(csvRecord({}), "\r\n");
}

TEST(ValueText, EachValueReadsBackExactly)
{
    struct Case {
        const char* name;
        FieldValue value;
        std::string exact;
        std::string csv;  // null as an empty field
    };
    // The sum 0.1 + 0.2 is a different double from 0.3, and fewer than 17 digits would read back
    // as another value. Null and empty text differ in exactText, "null" against "", but are both
    // empty in the CSV.
    const Case cases[] = {
        {"null", FieldValue(), "null", ""},
        {"whole number", FieldValue(int32_t(-42)), "-42", "-42"},
        {"double", FieldValue(1200.5), "1200.5", "1200.5"},
        {"double needing 17 digits", FieldValue(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004"},
        {"whole double", FieldValue(1180.0), "1180", "1180"},
        {"smallest double", FieldValue(std::numeric_limits<double>::denorm_min()), "5e-324", "5e-324"},
        {"text", FieldValue(std::string("PM1")), "PM1", "PM1"},
        {"Big5 text", FieldValue(std::string("\xA4\xA4\xA4\xE5")), "\xA4\xA4\xA4\xE5", "\xA4\xA4\xA4\xE5"},
        {"empty text", FieldValue(std::string()), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exactText(c.value), c.exact);
        EXPECT_EQ(csvValueText(c.value), c.csv);
    }
    // A missing optional is not a null FieldValue, yet it also becomes an empty field.
    EXPECT_EQ(csvValueText(std::nullopt), "") << "a value not known";
}

} // namespace
} // namespace tallyfix::recalc
