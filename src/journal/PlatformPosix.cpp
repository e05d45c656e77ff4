#include "journal/Platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tallyfix::journal::platform {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

const passwd* account()
{
    return getpwuid(geteuid());
}

std::string firstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

// XDG's rule: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
std::string defaultJournalPath()
{
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty() || data.front() != '/') {
        std::string home = environment("HOME");
        if (home.empty() && account())
            home = account()->pw_dir;
        data = home + "/.local/share";
    }
    return data + "/tallyfix/journal.sqlite";
}

std::string currentAccount()
{
    if (const passwd* entry = account())
        return entry->pw_name;
    return environment("USER");
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

int64_t processId()
{
    return getpid();
}

bool processAlive(int64_t id)
{
    if (id <= 0)
        return false;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

// Linux: the start time in clock ticks since the system booted (field 22 of
// /proc/PID/stat, counted after the command name, which may hold blanks and
// parentheses), after the boot's id, which tells one boot from the next.
// Elsewhere nothing: a run is then judged by its process id alone.
std::string processStartTime(int64_t id)
{
    if (id <= 0)
        return {};
    const std::string stat = firstLine("/proc/" + std::to_string(id) + "/stat");
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number)
        if (!(fields >> field))
            return {};
    const std::string boot = firstLine("/proc/sys/kernel/random/boot_id");
    if (boot.empty())
        return {};
    return boot + "/" + field;
}

// Each folder made with mode 0700, so that no other account reads the journal.
std::error_code makePrivateFolders(const std::string& folder)
{
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path path = folder; !path.empty() && !std::filesystem::exists(path, error);
         path = path.parent_path()) {
        missing.push_back(path);
        if (path == path.parent_path())
            break;
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path)
        if (mkdir(path->c_str(), 0700) != 0 && errno != EEXIST)
            return std::error_code(errno, std::generic_category());
    return {};
}

// Mode 0600; SQLite gives its -wal, -shm and -journal files the mode of the
// database file.
void createPrivateFile(const std::string& path)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file >= 0)
        close(file);
}

} // namespace tallyfix::journal::platform
