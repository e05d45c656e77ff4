#pragma once
// What the journal asks of the operating system, one file per system.

#include <cstdint>
#include <string>
#include <system_error>

namespace tallyfix::journal::platform {

// The journal's file in the account's data folder.
std::string defaultJournalPath();
// The account's name ("" when the system gives none).
std::string currentAccount();
// This machine's name ("" when the system gives none).
std::string hostName();
int64_t processId();
// Whether a process of that id still runs.
bool processAlive(int64_t id);
// When the process of that id started, as a text that differs between any
// two processes this machine has run under that id, across restarts too;
// "" when it cannot be read (no such process).
std::string processStartTime(int64_t id);

// The folder and any missing folders above it, each made readable by the
// account alone; the error of the first that cannot be made.
std::error_code makePrivateFolders(const std::string& folder);
// Creates the file, empty and readable and writable by the account alone,
// when it does not exist; an existing file is left as it is, and a file
// that cannot be created is left to the caller's open to report.
void createPrivateFile(const std::string& path);

} // namespace tallyfix::journal::platform
