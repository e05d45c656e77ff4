#include "journal/Platform.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

} // namespace tallyfix::journal::platform
