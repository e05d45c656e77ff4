#pragma once
// The kinds of data a column, field or parameter can have, named as the
// messages name them ("Type mismatch for field ..., expecting: Integer
// actual: LargeInt").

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

// The name used in messages: "String", "Float", "Integer", "LargeInt",
// "BCD", "FMTBcdField", ...
const char* fieldTypeName(FieldType type) noexcept;

// Kinds that may be bound to one another (a field of one kind can show a
// column of another kind of the same class).
bool sameTypeClass(FieldType a, FieldType b) noexcept;

} // namespace tallyfix
