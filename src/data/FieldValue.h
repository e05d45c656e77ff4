#pragma once
// Field values: the value of a column, field or parameter, and the rules the
// recalculations compute with.

#include "data/FieldType.h"

#include <cfloat>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The value rules (sums and differences, number texts) compute their
// intermediates in long double and rely on its 64-bit significand: with
// fewer bits the amounts would round differently from what they always were.
static_assert(LDBL_MANT_DIG >= 64,
              "the field-value arithmetic needs a long double with a 64-bit significand "
              "(x87 extended, as GCC and MinGW-w64 GCC give); MSVC's 53-bit long double is "
              "refused: build with MinGW-w64 GCC on Windows");

namespace tallyfix {

enum class ValueKind { Null, Integer, Double, String };

class FieldValue {
public:
    FieldValue() = default;  // null
    FieldValue(int32_t value) : m_value(value) {}
    FieldValue(double value) : m_value(value) {}
    FieldValue(std::string value) : m_value(std::move(value)) {}
    FieldValue(const char* value) : m_value(std::string(value)) {}

    ValueKind kind() const noexcept { return static_cast<ValueKind>(m_value.index()); }
    bool isNull() const noexcept { return kind() == ValueKind::Null; }
    bool isNumber() const noexcept
    {
        return kind() == ValueKind::Integer || kind() == ValueKind::Double;
    }

    // The held value; only valid for the matching kind.
    int32_t integer() const { return std::get<int32_t>(m_value); }
    double number() const { return std::get<double>(m_value); }
    const std::string& text() const { return std::get<std::string>(m_value); }

    // To double: a number gives its value; null (or text) fails with
    // EVariantTypeCastError "Could not convert variant of type (Null) into type (Double)".
    double toDouble() const;

    bool operator==(const FieldValue&) const = default;

private:
    std::variant<std::monostate, int32_t, double, std::string> m_value;
};

// "Null", "Integer", "Double", "String".
const char* valueKindName(ValueKind kind) noexcept;

// Null propagates; two whole numbers stay whole unless the result leaves
// 32 bits; otherwise computed at 64-bit significand precision and stored as a
// double (EOverflow "Floating point overflow" beyond the double range).
FieldValue operator+(const FieldValue& a, const FieldValue& b);
FieldValue operator-(const FieldValue& a, const FieldValue& b);
// Less than: numbers compare as doubles; null is below every non-null value.
bool operator<(const FieldValue& a, const FieldValue& b);

// The data type a parameter without one takes from its first value: Float,
// Integer, String; Unknown for null.
FieldType parameterTypeFor(const FieldValue& value) noexcept;

// Fixes the floating-point settings for the whole run: round to nearest,
// ties to even. Called once at start-up.
void initFloatingPoint();

// The decimal separator of number texts ('.' by default).
char decimalSeparator() noexcept;
void setDecimalSeparator(char separator) noexcept;
// Takes the separator from the process locale's numeric settings ('.' when
// they give none). Called at start-up and when the system announces a change.
void loadDecimalSeparatorFromLocale();

// The general number text of a double: at most 15 significant digits, the
// current decimal separator, scientific form outside the plain range.
std::string generalNumberText(double value);
// Parses a number text; gives defaultValue for empty or malformed text.
// A number beyond the double range fails with EOverflow "Floating point overflow".
double numberFromText(std::string_view text, double defaultValue);
// The same parse, giving nothing for empty or malformed text.
std::optional<double> tryNumberFromText(std::string_view text);

} // namespace tallyfix
