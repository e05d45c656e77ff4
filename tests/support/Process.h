#pragma once
// Helper programs (isql-fb, scripts/fbserver) and files for the tests.

#include <string>
#include <vector>

namespace tallyfix::test {

// Runs `argv` with stdin from `input` (a file, or /dev/null when empty),
// stdout and stderr into `logFile`, and `environment` ("NAME=value") added to
// ours. Returns the exit code (-1 when it could not run or was killed).
int runProcess(const std::vector<std::string>& argv, const std::string& logFile,
               const std::vector<std::string>& environment = {}, const std::string& input = {});

// A new, empty folder under $TMPDIR (or /tmp) whose name starts with `prefix`.
std::string makeTempFolder(const std::string& prefix);

// The whole contents of a text file ("" when it cannot be read).
std::string readTextFile(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);

} // namespace tallyfix::test
