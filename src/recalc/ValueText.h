#pragma once
// A value as the journal and the batch program's texts show it, exactly.

#include "data/FieldValue.h"

#include <optional>
#include <string>

namespace tallyfix::recalc {

// The shortest text that reads back to the same value: a double by
// std::to_chars, a whole number in decimal, a text as its bytes, "null" for
// null.
std::string exactText(const FieldValue& value);

// A value as a CSV cell holds it: exactText, but an empty field for a null
// or for a value not known.
std::string csvValueText(const std::optional<FieldValue>& value);

} // namespace tallyfix::recalc
