/*
 * Turns field values into text by their kind, with null written as a word in one form and as an
 * empty cell in the other.
 */
#include "recalc/ValueText.h"

#include <charconv>

namespace tallyfix::recalc {

std::string exactText(const FieldValue& value)
{
    switch (value.kind()) {
    case ValueKind::Null:
        return "null";
    case ValueKind::Integer:
        return std::to_string(value.integer());
    case ValueKind::Double: {
        char buffer[32];
        // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars
        // writes no terminating zero, so the end comes from result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.number());
        return std::string(buffer, result.ptr);
    }
    case ValueKind::String:
        return value.text();
    }
    return {};
}

std::string csvValueText(const std::optional<FieldValue>& value)
{
    if (!value || value->isNull())
        return {};
    return exactText(*value);
}

} // namespace tallyfix::recalc
