#include "recalc/QueryFile.h"

#include <pwd.h>
#include <unistd.h>

namespace tallyfix::recalc {

std::string defaultQueryFilePath()
{
    // The home directory comes from the account database, not from $HOME.
    const passwd* account = getpwuid(getuid());
    const std::string home = (account && account->pw_dir) ? account->pw_dir : "";
    return home + "/123.TXT";
}

} // namespace tallyfix::recalc
