#pragma once
// How failed expectations print the program's values: readable, not as bytes.

#include "data/DataSet.h"
#include "data/FieldValue.h"

#include <ostream>

// Declared only: the Qt-free tests include this header too, and never print
// one. Its printer is built into the window's test support (Printers.cpp).
class QString;

namespace tallyfix {

inline void PrintTo(const FieldValue& value, std::ostream* out)
{
    *out << valueKindName(value.kind()) << " " << valueText(value);
}

} // namespace tallyfix

// Qt's strings as their text in quotes. In the global namespace, beside
// QString, where GoogleTest looks for it.
void PrintTo(const QString& text, std::ostream* out);
