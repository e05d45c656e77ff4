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
    case FieldType::FMTBcd: return "FMTBcdField";
    }
    return "Unknown";
}

namespace {

int typeClass(FieldType type) noexcept
{
    switch (type) {
    case FieldType::String: return 1;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc: return 2;
    case FieldType::Float:
    case FieldType::Currency: return 3;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime: return 4;
    case FieldType::Blob:
    case FieldType::Memo: return 5;
    default: return 100 + static_cast<int>(type);
    }
}

} // namespace

bool sameTypeClass(FieldType a, FieldType b) noexcept
{
    return typeClass(a) == typeClass(b);
}

} // namespace tallyfix
