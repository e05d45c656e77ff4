#pragma once
// Helper programs (isql-fb, scripts/fbserver) and files for the tests.

#include <chrono>
#include <string>
#include <vector>

namespace tallyfix::test {

// Runs `argv` with stdin from `input` (a file, or /dev/null when empty),
// stdout and stderr into `logFile`, and `environment` ("NAME=value") added to
// ours. Returns the exit code (-1 when it could not run or was killed).
// A program still running at `deadline` is killed and fails the test, named.
int runProcess(const std::vector<std::string>& argv, const std::string& logFile,
               const std::vector<std::string>& environment = {}, const std::string& input = {},
               std::chrono::seconds deadline = std::chrono::seconds(300));

// Starts `argv` (looked up on PATH) as runProcess does, without waiting.
// Descriptors opened without close-on-exec are inherited. Returns the
// process id, -1 when it could not start.
int spawnProcess(const std::vector<std::string>& argv, const std::string& logFile,
                 const std::vector<std::string>& environment = {}, const std::string& input = {});

// A child process started by spawnProcess; killed when the object goes while
// it still runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                 const std::vector<std::string>& environment = {}, const std::string& input = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int processId() const { return pid_; }
    // Whether it has started and not ended yet.
    bool running();
    // The exit code once it has ended within `timeout`; -1 when a signal
    // ended it, -2 when it still runs at the deadline (or never started).
    int waitForExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended after `grace`.
    void stop(std::chrono::milliseconds grace);

private:
    // Reaps the child when it has ended; true then.
    bool reaped();

    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// A new, empty folder under $TMPDIR (or /tmp) whose name starts with `prefix`.
std::string makeTempFolder(const std::string& prefix);

// A folder made by makeTempFolder, removed with all it holds at the end of
// the scope.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) : m_path(makeTempFolder(prefix)) {}
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The whole contents of a text file ("" when it cannot be read).
std::string readTextFile(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);

} // namespace tallyfix::test
