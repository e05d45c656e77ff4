#include "recalc/Commands.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace tallyfix {

std::string defaultQueryFilePath()
{
#ifdef _WIN32
    return "C:\\123.TXT";
#else
    // The home directory comes from the account database, not from $HOME.
    const passwd* account = getpwuid(getuid());
    const std::string home = (account && account->pw_dir) ? account->pw_dir : "";
    return home + "/123.TXT";
#endif
}

} // namespace tallyfix
