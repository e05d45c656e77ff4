#include "journal/Platform.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>

namespace tallyfix::journal::platform {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string defaultJournalPath()
{
    return environment("APPDATA") + "\\tallyfix\\journal.sqlite";
}

std::string currentAccount()
{
    char name[257];
    DWORD size = sizeof name;
    if (GetUserNameA(name, &size))
        return std::string(name);
    return environment("USERNAME");
}

std::string hostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size))
        return std::string(name, size);
    return environment("COMPUTERNAME");
}

int64_t processId()
{
    return GetCurrentProcessId();
}

bool processAlive(int64_t id)
{
    if (id <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// The process's creation time (100-nanosecond steps since 1601): a later
// process given the same id was created later, whatever restarts came between.
std::string processStartTime(int64_t id)
{
    if (id <= 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process)
        return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!known)
        return {};
    return std::to_string((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

// The account's profile folder (%APPDATA%) is readable by the account alone
// already, and what is made inside it inherits that: no mode to set.
std::error_code makePrivateFolders(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
}

void createPrivateFile(const std::string&)
{
}

} // namespace tallyfix::journal::platform
