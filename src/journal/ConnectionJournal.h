#pragma once
// The change journal as a connection's settings name it, and who a run on
// that connection is: what the window, its audit and tallyfix-batch each
// record a run with.

#include "journal/Journal.h"

#include <optional>
#include <string>

namespace tallyfix {
class TSQLConnection;
}

namespace tallyfix::journal {

class DatabaseCells;

// The file the connection's "Journal" setting names, a relative one taken
// beside its connections file; nothing for "Off".
std::optional<std::string> journalPathOf(const TSQLConnection& connection);

// A run of `command` on `item` by `program` over the connection: its
// database as the settings name it and its resolved address, and the
// operating-system account.
RunInfo runInfoOf(const TSQLConnection& connection, const std::string& program, const std::string& command,
                  const std::string& item);

// Settles what runs left pending on the connection's database.
size_t settleFor(Journal& journal, DatabaseCells& cells, const TSQLConnection& connection);

} // namespace tallyfix::journal
