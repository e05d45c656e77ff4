/*
 * Gives one fixed path, the same for every Windows user.
 */
#include "recalc/QueryFile.h"

namespace tallyfix::recalc {

std::string defaultQueryFilePath()
{
    return "C:\\123.TXT";
}

} // namespace tallyfix::recalc
