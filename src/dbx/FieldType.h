#pragma once
// The kinds of data a column, field or parameter can have: shared by the
// driver boundary and the data layer, so neither depends on the other for
// them. Named as the messages name them ("Type mismatch for field ...,
// expecting: Integer actual: LargeInt").

namespace tallyfix {

enum class FieldType {
    Unknown,
    String,     // text, also fixed-length text
    SmallInt,   // 16-bit whole number
    Integer,    // 32-bit whole number
    Word,       // unsigned 16-bit whole number
    Boolean,
    Float,      // double precision
    Currency,
    BCD,        // fixed-point decimal
    Date,
    Time,
    DateTime,
    Bytes,
    AutoInc,
    Blob,       // large object of bytes
    Memo,       // large object of text
    LargeInt,   // 64-bit whole number
    TimeStamp,
    FMTBcd,     // decimal
};

// What a kind holds, for the code that treats kinds alike by what they hold:
// how a value is carried, bound, shown or converted.
enum class FieldClass {
    Text,          // String
    Whole,         // SmallInt, Integer, Word, AutoInc: fits 32 bits
    LargeWhole,    // LargeInt
    Fractional,    // Float, Currency: binary floating point
    Decimal,       // BCD, FMTBcd: carried as floating point
    Truth,         // Boolean
    Calendar,      // Date, Time, DateTime
    TimeStamp,     // TimeStamp
    LargeObject,   // Blob, Memo
    Other,         // Bytes, Unknown
};

// The one classification of the kinds.
constexpr FieldClass fieldClass(FieldType type) noexcept
{
    switch (type) {
    case FieldType::String: return FieldClass::Text;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc: return FieldClass::Whole;
    case FieldType::LargeInt: return FieldClass::LargeWhole;
    case FieldType::Float:
    case FieldType::Currency: return FieldClass::Fractional;
    case FieldType::BCD:
    case FieldType::FMTBcd: return FieldClass::Decimal;
    case FieldType::Boolean: return FieldClass::Truth;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime: return FieldClass::Calendar;
    case FieldType::TimeStamp: return FieldClass::TimeStamp;
    case FieldType::Blob:
    case FieldType::Memo: return FieldClass::LargeObject;
    case FieldType::Bytes:
    case FieldType::Unknown: return FieldClass::Other;
    }
    return FieldClass::Other;
}

// A whole number of any size.
constexpr bool isWholeNumber(FieldType type) noexcept
{
    const FieldClass c = fieldClass(type);
    return c == FieldClass::Whole || c == FieldClass::LargeWhole;
}

// Any number: whole, fractional or decimal.
constexpr bool isNumber(FieldType type) noexcept
{
    const FieldClass c = fieldClass(type);
    return isWholeNumber(type) || c == FieldClass::Fractional || c == FieldClass::Decimal;
}

} // namespace tallyfix
