// Field values: arithmetic with nulls and whole numbers, the extended-precision
// rounding, comparison, conversion to double and the floating-point settings.

#include "ValuesTestSupport.h"
#include "support/Failure.h"

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>

using namespace tallyfix;
using tallyfix::test::failure;

namespace {

// Every test runs under the settings the program establishes at start-up.
class FloatingPointEnvironment : public ::testing::Environment {
public:
    void SetUp() override { initFloatingPoint(); }
};
const ::testing::Environment* const floatingPointEnvironment =
    ::testing::AddGlobalTestEnvironment(new FloatingPointEnvironment);

double twoTo(int power)
{
    return std::ldexp(1.0, power);
}

enum class Op { Add, Subtract };

FieldValue apply(const FieldValue& a, Op op, const FieldValue& b)
{
    return op == Op::Add ? a + b : a - b;
}

struct ArithmeticCase {
    const char* name;
    FieldValue a;
    Op op;
    FieldValue b;
    FieldValue expected;
};

TEST(FieldValueArithmetic, FollowsTheKindsOfTheOperands)
{
    const ArithmeticCase cases[] = {
        {"null + double", FieldValue(), Op::Add, 5.0, FieldValue()},
        {"double + null", 5.0, Op::Add, FieldValue(), FieldValue()},
        {"null - null", FieldValue(), Op::Subtract, FieldValue(), FieldValue()},
        {"whole - null", 0, Op::Subtract, FieldValue(), FieldValue()},
        {"double + whole 0", 1234.5, Op::Add, 0, 1234.5},
        {"whole + whole", 2, Op::Add, 3, 5},
        {"whole - whole", 7, Op::Subtract, 10, -3},
        {"whole + double", 3, Op::Add, 0.5, 3.5},
        {"whole sum leaving 32 bits", 2147483647, Op::Add, 1, 2147483648.0},
        {"whole difference leaving 32 bits", -2147483647 - 1, Op::Subtract, 1, -2147483649.0},
        {"largest whole sum that fits", 2147483646, Op::Add, 1, 2147483647},
        {"0.1 + 0.2", 0.1, Op::Add, 0.2, 0.30000000000000004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldValue result = apply(c.a, c.op, c.b);
        EXPECT_EQ(result.kind(), c.expected.kind());
        EXPECT_EQ(result, c.expected);
    }
}

// Each exact result lies exactly half a 64-bit unit from a 53-bit midpoint;
// the first rounding (to 64 bits, ties to even) lands on that midpoint and the
// second (to 53 bits) goes to the even neighbour. Plain double arithmetic
// rounds once and goes the other way.
struct DoubleRoundingCase {
    const char* name;
    double a;
    Op op;
    double b;
    double extended;  // rounded to 64 bits, then to 53
    double plain;     // rounded to 53 bits at once
};

const DoubleRoundingCase doubleRoundingCases[] = {
    // 1 + 2^-53 + 2^-64: 64 bits give 1 + 2^-53 (last bit 2^-63 even), the
    // midpoint of 1 and 1 + 2^-52; even is 1. Plain: above the midpoint.
    {"1 + (2^-53 + 2^-64)", 1.0, Op::Add, twoTo(-53) + twoTo(-64), 1.0, 1.0 + twoTo(-52)},
    // 1 - 2^-54 - 2^-65: 64 bits (unit 2^-64 below 1) give 1 - 2^-54, the
    // midpoint of 1 - 2^-53 and 1; even is 1. Plain: below the midpoint.
    {"1 - (2^-54 + 2^-65)", 1.0, Op::Subtract, twoTo(-54) + twoTo(-65), 1.0, 1.0 - twoTo(-53)},
    // 2^53 + 1 + 2^-11: 64 bits (unit 2^-10) give 2^53 + 1, the midpoint of
    // 2^53 and 2^53 + 2; even is 2^53. Plain: above the midpoint.
    {"2^53 + (1 + 2^-11)", twoTo(53), Op::Add, 1.0 + twoTo(-11), twoTo(53), twoTo(53) + 2.0},
};

TEST(FieldValueArithmetic, RoundsTo64BitsThenToDouble)
{
    for (const auto& c : doubleRoundingCases) {
        SCOPED_TRACE(c.name);
        const FieldValue result = apply(c.a, c.op, c.b);
        ASSERT_EQ(result.kind(), ValueKind::Double);
        EXPECT_EQ(result.number(), c.extended);
    }
}

TEST(FieldValueArithmetic, DoubleRoundingCasesDifferFromPlainDoubles)
{
    // Guards the cases above: they would pass by accident if plain double
    // arithmetic gave the same results.
    for (const auto& c : doubleRoundingCases) {
        SCOPED_TRACE(c.name);
        volatile double a = c.a;
        volatile double b = c.b;
        const double plain = c.op == Op::Add ? a + b : a - b;
        EXPECT_EQ(plain, c.plain);
        EXPECT_NE(plain, c.extended);
    }
}

TEST(FieldValueArithmetic, StoresEachPartialSumOfAChain)
{
    // (1 + 2^-53) ties to 1 when stored, and so does adding 2^-53 again;
    // one extended sum of all three would give 1 + 2^-52.
    const FieldValue sum = FieldValue(1.0) + FieldValue(twoTo(-53)) + FieldValue(twoTo(-53));
    EXPECT_EQ(sum, FieldValue(1.0));
    // A null anywhere in a chain makes it null.
    EXPECT_TRUE((FieldValue(1.0) + FieldValue() + FieldValue(2.0) - FieldValue(3)).isNull());
}

TEST(FieldValueArithmetic, FailsBeyondTheDoubleRange)
{
    const FieldValue largest(DBL_MAX);
    EXPECT_EQ(failure<EOverflow>([&] { (void)(largest + largest); }), "Floating point overflow");
    EXPECT_EQ(failure<EOverflow>([&] { (void)(FieldValue(-DBL_MAX) - largest); }), "Floating point overflow");
    EXPECT_EQ(largest - largest, FieldValue(0.0));
}

TEST(FieldValueConversion, ToDoubleTakesNumbersOnly)
{
    EXPECT_EQ(FieldValue(7).toDouble(), 7.0);
    EXPECT_EQ(FieldValue(-2147483647 - 1).toDouble(), -2147483648.0);
    EXPECT_EQ(FieldValue(-0.5).toDouble(), -0.5);

    const char* const nullMessage = "Could not convert variant of type (Null) into type (Double)";
    const FieldValue nullSums[] = {FieldValue() + 5.0, FieldValue(5.0) + FieldValue(), FieldValue() - FieldValue()};
    for (const auto& value : nullSums)
        EXPECT_EQ(failure<EVariantTypeCastError>([&] { (void)value.toDouble(); }), nullMessage);
    EXPECT_EQ(failure<EVariantTypeCastError>([] { (void)FieldValue("12").toDouble(); }),
              "Could not convert variant of type (String) into type (Double)");
}

TEST(FieldValueConversion, NamesTheKinds)
{
    EXPECT_STREQ(valueKindName(FieldValue().kind()), "Null");
    EXPECT_STREQ(valueKindName(FieldValue(1).kind()), "Integer");
    EXPECT_STREQ(valueKindName(FieldValue(1.0).kind()), "Double");
    EXPECT_STREQ(valueKindName(FieldValue("a").kind()), "String");
}

TEST(FieldValueConversion, ParameterTypeFollowsTheValue)
{
    EXPECT_EQ(parameterTypeFor(FieldValue(0.25)), FieldType::Float);
    EXPECT_EQ(parameterTypeFor(FieldValue(12)), FieldType::Integer);
    EXPECT_EQ(parameterTypeFor(FieldValue("B0001")), FieldType::String);
    EXPECT_EQ(parameterTypeFor(FieldValue()), FieldType::Unknown);
}

TEST(FieldValueComparison, LessThanWithNulls)
{
    struct Case {
        const char* name;
        FieldValue v;
        FieldValue w;
        bool expected;
    };
    const Case cases[] = {
        {"-0.01 < 0", -0.01, 0, true},
        {"0.0 < 0", 0.0, 0, false},
        {"-0.0 < 0", -0.0, 0, false},
        {"null < 0", FieldValue(), 0, true},
        {"0 < null", 0, FieldValue(), false},
        {"null < null", FieldValue(), FieldValue(), false},
        {"1 < 1.5", 1, 1.5, true},
        {"1.5 < 1", 1.5, 1, false},
        {"-3 < -2", -3, -2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v < c.w, c.expected);
    }
}

TEST(FloatingPointSettings, InitRestoresNearestAndFullPrecision)
{
    std::fesetround(FE_UPWARD);
#if defined(__i386__) || defined(__x86_64__)
    // Double precision on the x87 unit would round 1 + 2^-53 + 2^-64 at 53
    // bits once, up to 1 + 2^-52.
    // (x87 control word: precision field in bits 8-9, 0b10 = 53 bits.)
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    word = static_cast<unsigned short>((word & ~0x0300u) | 0x0200u);
    __asm__ volatile("fldcw %0" : : "m"(word));
#endif
    initFloatingPoint();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    const DoubleRoundingCase& c = doubleRoundingCases[0];
    EXPECT_EQ(apply(c.a, c.op, c.b), FieldValue(c.extended));
}

TEST(DecimalSeparator, IsSetAndReadFromTheLocale)
{
    test::SeparatorScope scope(',');
    EXPECT_EQ(decimalSeparator(), ',');
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    loadDecimalSeparatorFromLocale();
    EXPECT_EQ(decimalSeparator(), '.');
}

} // namespace
