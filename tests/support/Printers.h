#pragma once
// How failed expectations print the program's values: readable, not as bytes.

#include "data/DataSet.h"
#include "data/FieldValue.h"

#include <ostream>

namespace tallyfix {

inline void PrintTo(const FieldValue& value, std::ostream* out)
{
    *out << valueKindName(value.kind()) << " " << valueText(value);
}

} // namespace tallyfix
