#include "data/FieldValue.h"

#include "data/Exception.h"

#include <cfenv>
#include <clocale>
#include <cmath>
#include <limits>

namespace tallyfix {

namespace {

// Read at start-up and on each settings change, only on the window's thread.
char g_decimalSeparator = '.';

enum class Operation { Add, Subtract };

// One operation at 64-bit significand precision (long double is the x87
// extended format here), then rounded once more to double when stored: the
// double rounding is intended, the amounts must come out as they always have.
double extendedArithmetic(double a, double b, Operation operation)
{
    const long double x = a;
    const long double y = b;
    const long double intermediate = operation == Operation::Add ? x + y : x - y;
    const double stored = static_cast<double>(intermediate);
    // The checks stand in for the processor's overflow and invalid-operation
    // traps, which stay masked so that nothing else in the process trips them.
    if (std::isinf(stored) && std::isfinite(a) && std::isfinite(b))
        throw EOverflow("Floating point overflow");
    if (std::isnan(stored) && !std::isnan(a) && !std::isnan(b))
        throw EInvalidOp("Invalid floating point operation");
    return stored;
}

FieldValue wholeNumberArithmetic(int32_t a, int32_t b, Operation operation)
{
    const int64_t exact = operation == Operation::Add ? int64_t{a} + b : int64_t{a} - b;
    if (exact >= std::numeric_limits<int32_t>::min() && exact <= std::numeric_limits<int32_t>::max())
        return FieldValue(static_cast<int32_t>(exact));
    return FieldValue(extendedArithmetic(a, b, operation));
}

FieldValue arithmetic(const FieldValue& a, const FieldValue& b, Operation operation)
{
    if (a.isNull() || b.isNull())
        return FieldValue();
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer)
        return wholeNumberArithmetic(a.integer(), b.integer(), operation);
    return FieldValue(extendedArithmetic(a.toDouble(), b.toDouble(), operation));
}

} // namespace

double FieldValue::toDouble() const
{
    switch (kind()) {
    case ValueKind::Integer: return integer();
    case ValueKind::Double: return number();
    case ValueKind::Null:
    case ValueKind::String: break;
    }
    throw EVariantTypeCastError(format("Could not convert variant of type (%s) into type (%s)",
                                       valueKindName(kind()), "Double"));
}

const char* valueKindName(ValueKind kind) noexcept
{
    switch (kind) {
    case ValueKind::Null: return "Null";
    case ValueKind::Integer: return "Integer";
    case ValueKind::Double: return "Double";
    case ValueKind::String: return "String";
    }
    return "Null";
}

FieldValue operator+(const FieldValue& a, const FieldValue& b)
{
    return arithmetic(a, b, Operation::Add);
}

FieldValue operator-(const FieldValue& a, const FieldValue& b)
{
    return arithmetic(a, b, Operation::Subtract);
}

bool operator<(const FieldValue& a, const FieldValue& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && !b.isNull();
    if (a.kind() == ValueKind::String && b.kind() == ValueKind::String)
        return a.text() < b.text();
    // A text against a number fails as the conversion of the text would.
    return a.toDouble() < b.toDouble();
}

FieldType parameterTypeFor(const FieldValue& value) noexcept
{
    switch (value.kind()) {
    case ValueKind::Double: return FieldType::Float;
    case ValueKind::Integer: return FieldType::Integer;
    case ValueKind::String: return FieldType::String;
    case ValueKind::Null: break;
    }
    return FieldType::Unknown;
}

void initFloatingPoint()
{
    std::fesetround(FE_TONEAREST);
#if defined(__i386__) || defined(__x86_64__)
    // The x87 unit computes the long double intermediates: full 64-bit
    // significand, round to nearest. Exceptions stay masked (see above).
    // Not a formality on Windows, whose x64 convention starts programs with
    // a 53-bit precision field.
    constexpr unsigned short kPrecisionAndRounding = 0x0F00;  // bits 8-9 and 10-11
    constexpr unsigned short kExtendedToNearest = 0x0300;     // 64-bit, to nearest
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    word = static_cast<unsigned short>((word & ~kPrecisionAndRounding) | kExtendedToNearest);
    __asm__ volatile("fldcw %0" : : "m"(word));
#endif
}

char decimalSeparator() noexcept
{
    return g_decimalSeparator;
}

void setDecimalSeparator(char separator) noexcept
{
    g_decimalSeparator = separator;
}

void loadDecimalSeparatorFromLocale()
{
    const std::lconv* numeric = std::localeconv();
    const char* point = numeric ? numeric->decimal_point : nullptr;
    setDecimalSeparator(point && point[0] != '\0' ? point[0] : '.');
}

} // namespace tallyfix
