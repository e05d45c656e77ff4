#pragma once
// What a test reads through one of the program's connections, to compare
// the database before and after: one value, a table's rows as text.

#include "data/FieldValue.h"
#include "data/SQLConnection.h"

#include <string>

namespace tallyfix::test {

// The first column of the query's first row.
FieldValue scalarOf(TSQLConnection& connection, const std::string& sql);
// Every row of a table as text, in a fixed order: to show nothing else changed.
std::string tableTextOf(TSQLConnection& connection, const std::string& table, const std::string& orderBy);

} // namespace tallyfix::test
