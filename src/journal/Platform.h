#pragma once
// What the journal asks of the operating system, one file per system.

#include <cstdint>
#include <string>

namespace tallyfix::journal::platform {

// The journal's file in the account's data folder.
std::string defaultJournalPath();
// The account's name ("" when the system gives none).
std::string currentAccount();
int64_t processId();
// Whether a process of that id still runs.
bool processAlive(int64_t id);

} // namespace tallyfix::journal::platform
