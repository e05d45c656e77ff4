/*
 * Turns values and typed text into what a field of one data type holds, then stores the result in
 * the owning data set or, without an owner, in the field itself. Both setters check that writing
 * is allowed, convert, then store, so a failed check or conversion throws before store is reached.
 * Typed text is parsed by valueFromText and then passes through the same convert as a direct
 * value, so range and size rules apply to both.
 */
#include "data/Field.h"

#include "data/Exception.h"

#include <charconv>
#include <cmath>
#include <cwchar>
#include <limits>

namespace tallyfix {

namespace {

// The longest start of `text` of at most `maxBytes` bytes that does not split
// a character of the locale's multi-byte encoding.
std::string cutAtCharacter(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::mbstate_t state{};
    size_t end = 0;
    while (end < text.size()) {
        // mbrlen reports an invalid or incomplete character as a huge size_t, so comparing with
        // the bytes left catches both.
        size_t length = std::mbrlen(text.data() + end, text.size() - end, &state);
        if (length == 0 || length > text.size() - end) {
            // A NUL, a stray byte or a broken tail: counted as one byte each.
            length = 1;
            state = std::mbstate_t{};
        }
        // In a UTF-8 locale "aé" is 3 bytes; with maxBytes 2 the loop stops at end 1 and gives
        // "a".
        if (end + length > maxBytes)
            break;
        end += length;
    }
    return text.substr(0, end);
}

// A typed whole number: spaces around it, an optional sign, decimal digits.
std::optional<int32_t> parseWholeNumber(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    const size_t last = text.find_last_not_of(' ');
    std::string_view number = text.substr(first, last - first + 1);
    // from_chars takes a minus but no plus, so "+5" loses its plus, while "+-5" keeps it and is
    // refused.
    if (number.size() > 1 && number[0] == '+' && number[1] != '-')
        number.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits must reach the end: "12a" is refused, and so is 2147483648, which overflows int32_t.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

} // namespace

TField::TField(std::string fieldName, FieldType dataType, int size)
    : Size(size), m_fieldName(std::move(fieldName)), m_dataType(dataType)
{
}

FieldValue TField::value() const
{
    return m_owner ? m_owner->fieldData(*this) : m_ownValue;
}

std::string TField::text() const
{
    const FieldValue current = value();
    switch (current.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Integer: return std::to_string(current.integer());
    case ValueKind::Double: return generalNumberText(current.number());
    case ValueKind::String: return current.text();
    }
    return {};
}

void TField::setValue(const FieldValue& value)
{
    checkWritable();
    // Null skips convert, and with it the range check, so it can clear a field whose range
    // excludes zero.
    store(value.isNull() ? FieldValue() : convert(value));
}

void TField::setText(const std::string& text)
{
    checkWritable();
    store(text.empty() ? FieldValue() : convert(valueFromText(text)));
}

void TField::checkWritable()
{
    // The owner is asked first, so its refusal comes before the read-only error.
    if (m_owner)
        m_owner->checkFieldWrite(*this);
    if (ReadOnly)
        throw EDatabaseError(format("Field '%s' cannot be modified", displayName().c_str()));
}

void TField::store(FieldValue value)
{
    if (m_owner)
        m_owner->storeFieldData(*this, std::move(value));
    else
        m_ownValue = std::move(value);
}

void TField::failInvalidValue() const
{
    throw EDatabaseError(format("Invalid value for field '%s'", displayName().c_str()));
}

void TField::checkRange(double value) const
{
    // Both limits at zero mean no range. Once either is set both count, ends included: with 0 and
    // 10, 10 passes and 10.5 throws.
    if (MinValue == 0.0 && MaxValue == 0.0)
        return;
    if (value < MinValue || value > MaxValue)
        throw EDatabaseError(format("%g is not a valid value for field '%s'. The allowed range is %g to %g",
                                    value, displayName().c_str(), MinValue, MaxValue));
}

FieldValue TFloatField::convert(const FieldValue& value) const
{
    // Text is refused here even if it looks numeric; only valueFromText parses.
    if (!value.isNumber())
        failInvalidValue();
    const double number = value.toDouble();
    checkRange(number);
    return FieldValue(number);
}

FieldValue TFloatField::valueFromText(const std::string& text) const
{
    const std::optional<double> number = tryNumberFromText(text);
    if (!number)
        throw EConvertError(format("'%s' is not a valid floating point value", text.c_str()));
    return FieldValue(*number);
}

FieldValue TIntegerField::convert(const FieldValue& value) const
{
    int32_t whole = 0;
    if (value.kind() == ValueKind::Integer) {
        whole = value.integer();
    } else if (value.kind() == ValueKind::Double) {
        // Round to nearest, ties to even, under the run's rounding mode.
        const double rounded = std::nearbyint(value.number());
        constexpr double twoTo63 = 9223372036854775808.0;
        // Written as a negated test so that NaN, which fails every comparison, throws too.
        if (!(rounded >= -twoTo63 && rounded < twoTo63))
            throw EInvalidOp("Invalid floating point operation");
        // Tested before the cast, which is undefined out of range: 3000000000 fits 64 bits but
        // fails here as an invalid value.
        if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
            failInvalidValue();
        whole = static_cast<int32_t>(rounded);
    } else {
        failInvalidValue();
    }
    // The range applies to the rounded number: with MaxValue 10, 10.4 is stored as 10.
    checkRange(whole);
    return FieldValue(whole);
}

FieldValue TIntegerField::valueFromText(const std::string& text) const
{
    const std::optional<int32_t> number = parseWholeNumber(text);
    if (!number)
        throw EConvertError(format("'%s' is not a valid integer value", text.c_str()));
    return FieldValue(*number);
}

FieldValue TStringField::convert(const FieldValue& value) const
{
    std::string text;
    switch (value.kind()) {
    case ValueKind::String: text = value.text(); break;
    case ValueKind::Integer: text = std::to_string(value.integer()); break;
    case ValueKind::Double: text = generalNumberText(value.number()); break;
    case ValueKind::Null: break;
    }
    // Size counts bytes, not characters; longer text is shortened without an error, and zero or
    // less means no limit.
    if (Size > 0)
        text = cutAtCharacter(text, static_cast<size_t>(Size));
    return FieldValue(std::move(text));
}

} // namespace tallyfix
