// Where the two settings files are. Windows lets the registry relocate them;
// everywhere else, and whenever the registry names nothing, they sit in the
// program's folder.

#include "data/Settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tallyfix {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';

// HKCU\Software\Borland\DBExpress, opened read-only; the value as stored,
// environment references left unexpanded. Empty when the key or value is
// missing or unreadable.
std::string registryPath(const char* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Borland\\DBExpress", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return {};
    std::string path;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        std::string buffer(size, '\0');
        if (RegQueryValueExA(key, valueName, nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS)
            path.assign(buffer.c_str());
    }
    RegCloseKey(key);
    return path;
}
#else
constexpr char kSeparator = '/';

std::string registryPath(const char*)
{
    return {};
}
#endif

std::string settingsFilePath(const char* registryValue, const std::string& programFolder,
                             const char* fileName)
{
    std::string path = registryPath(registryValue);
    if (!path.empty())
        return path;
    path = programFolder;
    path += kSeparator;
    path += fileName;
    return path;
}

} // namespace

std::string connectionsFilePath(const std::string& programFolder)
{
    return settingsFilePath("Connection Registry File", programFolder, "dbxconnections.ini");
}

std::string driversFilePath(const std::string& programFolder)
{
    return settingsFilePath("Driver Registry File", programFolder, "dbxdrivers.ini");
}

} // namespace tallyfix
