#pragma once
// Messages and binding rules for the kinds of data (dbx/FieldType.h).

#include "dbx/FieldType.h"

namespace tallyfix {

// The name used in messages: "String", "Float", "Integer", "LargeInt",
// "BCD", "FMTBcdField", ...
const char* fieldTypeName(FieldType type) noexcept;

// Kinds that may be bound to one another (a field of one kind can show a
// column of another kind of the same class).
bool sameTypeClass(FieldType a, FieldType b) noexcept;

} // namespace tallyfix
