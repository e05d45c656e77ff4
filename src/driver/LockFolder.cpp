#include "driver/LockFolder.h"

#include "driver/Failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallyfix::dbx::fb {

#ifdef _WIN32

// On Windows the engine keeps its locks in a folder every user may write.
void useWritableLockFolder() {}

#else

namespace {

// The folder the engine uses when FIREBIRD_LOCK is not set.
constexpr const char* kDefaultLockFolder = "/tmp/firebird";

[[noreturn]] void refuse(const std::string& folder, const std::string& why)
{
    throw DriverError(ConnectionFailed, "Cannot use lock folder " + folder + ": " + why);
}

void makePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        refuse(folder, std::strerror(errno));
    // /tmp is shared: a folder someone else made there (or a link) must not
    // receive our lock files.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        refuse(folder, std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        refuse(folder, "not a folder of this account's own with mode 0700");
}

} // namespace

void useWritableLockFolder()
{
    const char* chosen = std::getenv("FIREBIRD_LOCK");
    if (chosen && *chosen)
        return;
    // A missing default folder is made by the engine itself.
    if (::access(kDefaultLockFolder, W_OK | X_OK) == 0 || errno == ENOENT)
        return;
    const std::string folder = std::string(kDefaultLockFolder) + "-" + std::to_string(::geteuid());
    makePrivateFolder(folder);
    // Read by the engine when it first opens a database; set once, so every
    // later attachment of this process uses the same folder.
    if (::setenv("FIREBIRD_LOCK", folder.c_str(), 0) != 0)
        refuse(folder, std::strerror(errno));
}

#endif

} // namespace tallyfix::dbx::fb
