/*
 * Starts child processes with their output in a log file, waits for them against a deadline, and
 * handles the temporary folders and text files around them. ChildProcess keeps the id that
 * spawnProcess returns, and its waiting and stopping go through reaped(), which collects the exit
 * status without blocking. A wait that times out leaves the child running; stop() or the
 * destructor ends it.
 */
#include "support/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tallyfix::test {
namespace {

// posix_spawn's file actions, released when done.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The pointers lead into the strings of `texts`, which must outlive the result and stay unchanged;
// the closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

int spawnProcess(const std::vector<std::string>& argv, const std::string& logFile,
                 const std::vector<std::string>& environment, const std::string& input)
{
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The name keeps its "=", so an own "PATH=/x" replaces the inherited "PATH=..." but leaves
        // "PATHEXT=..." alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const auto& own : environment)
            overridden = overridden || own.compare(0, name.size(), name) == 0;
        if (!overridden)
            variables.push_back(entry);
    }
    auto argumentPointers = pointers(arguments);
    auto variablePointers = pointers(variables);

    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO,
                                     input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of standard output: both streams then share one file and one write
    // position, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);

    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0].c_str(), actions.get(), nullptr, argumentPointers.data(),
                     variablePointers.data()) != 0)
        return -1;
    return child;
}

int runProcess(const std::vector<std::string>& argv, const std::string& logFile,
               const std::vector<std::string>& environment, const std::string& input,
               std::chrono::seconds deadline)
{
    ChildProcess child(argv, logFile, environment, input);
    if (!child.started())
        return -1;
    const int code = child.waitForExit(deadline);
    if (code == -2) {
        ADD_FAILURE() << argv.front() << " did not end within " << deadline.count() << " s; killed";
        return -1;  // the child goes with the object
    }
    return code;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                           const std::vector<std::string>& environment, const std::string& input)
    : pid_(spawnProcess(argv, logFile, environment, input))
{
}

ChildProcess::~ChildProcess()
{
    // A failed start leaves -1 here, and kill(-1) would signal every process it may reach. A child
    // already reaped is skipped too, as its id may belong to another process by now.
    if (pid_ > 0 && !reaped()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::reaped()
{
    // An exit status can be collected just once, so ended_ remembers that status_ is filled in.
    if (!ended_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
        ended_ = true;
    return ended_;
}

bool ChildProcess::running()
{
    return pid_ > 0 && !reaped();
}

// Returns the exit code, -1 when a signal ended the child, or -2 when it is still running at the
// deadline or never started.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended_)
        return -2;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    // Asked again because the child may have ended just after the wait gave up.
    if (waitForExit(grace) == -2 && running()) {
        kill(pid_, SIGKILL);
        // Blocks until the killed child is collected; ended_ then keeps the destructor from
        // signalling its id again.
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }
}

std::string makeTempFolder(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so `pattern` becomes the
    // folder's real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder like " + pattern);
    return pattern;
}

TempFolder::~TempFolder()
{
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readTextFile(const std::string& path)
{
    // A file that cannot be opened reads as empty text.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace tallyfix::test
