#include "journal/Platform.h"

#include <windows.h>

#include <cstdlib>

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

} // namespace tallyfix::journal::platform
