/*
 * Writes a QString as UTF-8 between double quotes, without escaping.
 */
#include "Printers.h"

#include <QString>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
