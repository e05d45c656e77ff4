/*
 * Gives the kinds of data the names that messages show, and decides which kinds may stand in for
 * one another when a field meets a column. Both functions work from their arguments alone and keep
 * no state.
 */
#include "data/FieldType.h"

namespace tallyfix {

const char* fieldTypeName(FieldType type) noexcept
{
    switch (type) {
    case FieldType::Unknown: return "Unknown";
    case FieldType::String: return "String";
    case FieldType::SmallInt: return "SmallInt";
    case FieldType::Integer: return "Integer";
    case FieldType::Word: return "Word";
    case FieldType::Boolean: return "Boolean";
    case FieldType::Float: return "Float";
    case FieldType::Currency: return "Currency";
    case FieldType::BCD: return "BCD";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Bytes: return "Bytes";
    case FieldType::AutoInc: return "AutoInc";
    case FieldType::Blob: return "Blob";
    case FieldType::Memo: return "Memo";
    case FieldType::LargeInt: return "LargeInt";
    case FieldType::TimeStamp: return "TimeStamp";
    // The one text that differs from its enumerator's name.
    case FieldType::FMTBcd: return "FMTBcdField";
    }
    // Reached by a value that matches no case, such as a number cast to the enum.
    return "Unknown";
}

bool sameTypeClass(FieldType a, FieldType b) noexcept
{
    // Equal kinds match before classes are looked at, so a kind whose class is not listed below
    // still matches itself.
    if (a == b)
        return true;
    // Within these classes a field of one kind may show a column of another;
    // the kinds of the others stand alone.
    const FieldClass shared = fieldClass(a);
    return shared == fieldClass(b)
        && (shared == FieldClass::Text || shared == FieldClass::Whole
            || shared == FieldClass::Fractional || shared == FieldClass::Calendar
            || shared == FieldClass::LargeObject);
}

} // namespace tallyfix
