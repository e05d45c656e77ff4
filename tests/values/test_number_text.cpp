// The general number text of a double and the number read from a text.

#include "ValuesTestSupport.h"
#include "support/Failure.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using namespace tallyfix;
using tallyfix::test::failure;
using tallyfix::test::SeparatorScope;

namespace {

struct TextCase {
    double value;
    const char* text;
};

TEST(GeneralNumberText, PlainAndScientificForms)
{
    const SeparatorScope scope('.');
    const TextCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1234.5, "1234.5"},
        {-0.25, "-0.25"},
        {100.0, "100"},
        {1200.0, "1200"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        // 14 integer digits and two decimals: cut at the 15th digit.
        {12345678901234.56, "12345678901234.6"},
        {12345678901234.44, "12345678901234.4"},
        {999999999999999.0, "999999999999999"},
        // Rounding at the 16th digit carries out of the first one.
        {999999999999999.5, "1E15"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {1e21, "1E21"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {-0.0001, "-0.0001"},
        {0.00001, "1E-5"},
        {0.000015, "1.5E-5"},
        {-1.2345678901234567e17, "-1.23456789012346E17"},
        {0.30000000000000004, "0.3"},
        {DBL_MAX, "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(generalNumberText(c.value), c.text);
    }
}

TEST(GeneralNumberText, RoundsTo18DigitsThenAtThe16th)
{
    const SeparatorScope scope('.');
    const TextCase cases[] = {
        // Exactly 84.474140033396849958...: 18 digits give 84.4741400333968500,
        // whose 16th digit 5 raises the 15th (rounding straight to 15 digits
        // would keep ...968).
        {0x1.51e584f704a7cp+6, "84.4741400333969"},
        // Exactly 99379244953424.25: the 16th digit 5 rounds up, not to even.
        {99379244953424.25, "99379244953424.3"},
        // Exactly 53545119077464.25: likewise, where rounding to even would
        // have given the same digits.
        {53545119077464.25, "53545119077464.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(generalNumberText(c.value), c.text);
    }
}

TEST(GeneralNumberText, UsesTheCurrentSeparator)
{
    const SeparatorScope scope(',');
    const TextCase cases[] = {
        {1234.5, "1234,5"},
        {0.001, "0,001"},
        {0.000015, "1,5E-5"},
        {100.0, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(generalNumberText(c.value), c.text);
    }
}

constexpr double kDefault = -99.5;

struct ParseCase {
    const char* text;
    double expected;  // kDefault when the text is rejected
};

void expectParses(const ParseCase& c)
{
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(numberFromText(c.text, kDefault), c.expected);
    if (c.expected == kDefault) {
        EXPECT_FALSE(tryNumberFromText(c.text).has_value());
    }
}

TEST(NumberFromText, AcceptsTheGrammarWithAPoint)
{
    const SeparatorScope scope('.');
    const ParseCase cases[] = {
        {"", kDefault},
        {"   ", kDefault},
        {"  12.50  ", 12.5},
        {"+.5", 0.5},
        {"1e3", 1000.0},
        {"1E", 1.0},
        {"1e+", 1.0},
        {"-7", -7.0},
        {"00012", 12.0},
        {"1.", 1.0},
        {".", 0.0},
        {"2.5e-1", 0.25},
        {"-1.25E+2", -125.0},
        {"1e0000000000000000000002", 100.0},
        {"1e-600", 0.0},
        {"1,234.5", kDefault},
        {"12abc", kDefault},
        {"-", kDefault},
        {"+", kDefault},
        {"E5", kDefault},
        {"1 2", kDefault},
        {"\t5", kDefault},
        {"5\t", kDefault},
        {"--5", kDefault},
        {"INF", kDefault},
        {"NAN", kDefault},
        // Exponent digits stop at 500: the last 0 is left behind.
        {"1e5000", kDefault},
        // Taken whole, but 10^4999 overflows even the extended format.
        {"1e4999", kDefault},
    };
    for (const auto& c : cases)
        expectParses(c);
}

TEST(NumberFromText, RejectsTooManyDigits)
{
    const SeparatorScope scope('.');
    // Accumulating 5000 nines overflows the extended format.
    EXPECT_EQ(numberFromText(std::string(5000, '9'), kDefault), kDefault);
}

TEST(NumberFromText, UsesTheCurrentSeparator)
{
    const SeparatorScope scope(',');
    const ParseCase cases[] = {
        {"1234,5", 1234.5},
        {" -0,25 ", -0.25},
        {"1234.5", kDefault},
        {",5e1", 5.0},
    };
    for (const auto& c : cases)
        expectParses(c);
}

TEST(NumberFromText, ReadsItsOwnTextBack)
{
    for (const char separator : {'.', ','}) {
        const SeparatorScope scope(separator);
        for (const double value : {1234.5, -0.25, 1e15, 0.000015, 12345678901234.5}) {
            SCOPED_TRACE(value);
            EXPECT_EQ(numberFromText(generalNumberText(value), kDefault), value);
        }
    }
}

TEST(NumberFromText, FailsBeyondTheDoubleRangeWhenStored)
{
    const SeparatorScope scope('.');
    // 10^400 fits the extended format but not a double.
    EXPECT_EQ(failure<EOverflow>([] { numberFromText("1e400", 0.0); }), "Floating point overflow");
    EXPECT_EQ(failure<EOverflow>([] { numberFromText("-2E308", 0.0); }), "Floating point overflow");
}

// The parse accumulates at 64 bits and stores at 53. These texts have exact
// values lying less than half a 64-bit unit from a midpoint between two
// doubles, so the first rounding lands on the midpoint and the second takes
// the even neighbour, where a correctly rounded parse takes the other one.
struct MidpointCase {
    const char* text;
    unsigned __int128 digits;  // the text's digits as one whole number
    int fractionDigits;
    double expected;           // even neighbour
    double correctlyRounded;   // the other neighbour, nearer the exact value
};

// Significand (53 bits, as a whole number) and the power of two of its unit.
void split(double value, uint64_t& significand, int& unitPower)
{
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    significand = static_cast<uint64_t>(std::ldexp(fraction, 53));
    unitPower = exponent - 53;
}

unsigned __int128 powerOf(unsigned base, int n)
{
    unsigned __int128 result = 1;
    while (n-- > 0)
        result *= base;
    return result;
}

// With q = digits / 10^k and the midpoint M = (m1 + m2) / 2 * 2^u, checks
// |q - M| <= 2^(u-12), that is half a 64-bit unit, in whole numbers:
// |digits * 2^(12-u) - (m1 + m2) * 2^11 * 10^k| <= 10^k. (M is an even
// multiple of the 64-bit unit 2^(u-11), so a tie at 64 bits lands on it too.)
void expectNearMidpoint(const MidpointCase& c)
{
    uint64_t even = 0, other = 0;
    int unit = 0, otherUnit = 0;
    split(c.expected, even, unit);
    split(c.correctlyRounded, other, otherUnit);
    ASSERT_EQ(unit, otherUnit);
    ASSERT_EQ(even % 2, 0u);
    ASSERT_EQ(std::max(even, other) - std::min(even, other), 1u);
    ASSERT_LE(unit, 12);
    const unsigned __int128 scaledValue = c.digits << (12 - unit);
    const unsigned __int128 scaledMidpoint = (unsigned __int128)(even + other) * 2048 * powerOf(10, c.fractionDigits);
    const unsigned __int128 distance =
        scaledValue > scaledMidpoint ? scaledValue - scaledMidpoint : scaledMidpoint - scaledValue;
    EXPECT_TRUE(distance <= powerOf(10, c.fractionDigits));
}

std::string decimalText(unsigned __int128 value)
{
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return text;
}

std::string withoutPoint(std::string text)
{
    std::erase(text, '.');
    return text;
}

TEST(NumberFromText, RoundsTo64BitsThenToDouble)
{
    const SeparatorScope scope('.');
    const unsigned __int128 twoTo64 = (unsigned __int128)1 << 64;
    const MidpointCase cases[] = {
        {"258185712.368028", 258185712368028u, 6, 0x1.ec733e0bc6e2ap+27, 0x1.ec733e0bc6e2bp+27},
        {"85800376.6047123", 858003766047123u, 7, 0x1.474d6e26b39b4p+26, 0x1.474d6e26b39b3p+26},
        // 2^64 + 2049 accumulates to 2^64 + 2048 (unit 2: a tie, to the
        // multiple of 4), the midpoint of 2^64 and 2^64 + 4096.
        {"18446744073709553665", twoTo64 + 2049, 0, 0x1p+64, 0x1.0000000000001p+64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(withoutPoint(c.text), decimalText(c.digits));
        expectNearMidpoint(c);
        // The C library rounds once, to the other neighbour.
        EXPECT_EQ(std::strtod(c.text, nullptr), c.correctlyRounded);
        EXPECT_EQ(numberFromText(c.text, kDefault), c.expected);
    }
}

} // namespace
