/*
 * Maps a database's character-set name to the spelling a text converter expects. The name is
 * trimmed and upper-cased, looked up in a table of irregular names, then tried against two
 * prefixes, and otherwise handed back in its upper-case form.
 */
#include "data/CharSetName.h"

#include "data/Settings.h"

#include <algorithm>
#include <cctype>

namespace tallyfix {

namespace {

struct CharSetName {
    const char* database;
    const char* converter;
};

// Database character-set names whose converter name is spelled otherwise.
constexpr CharSetName kCharSetNames[] = {
    {"BIG_5", "Big5"},          {"UTF8", "UTF-8"},          {"UNICODE_FSS", "UTF-8"},
    {"ASCII", "US-ASCII"},      {"GB_2312", "GB2312"},      {"SJIS_0208", "Shift_JIS"},
    {"EUCJ_0208", "EUC-JP"},    {"KSC_5601", "EUC-KR"},     {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},        {"TIS620", "TIS-620"},      {"DOS437", "IBM437"},
    {"DOS850", "IBM850"},       {"DOS866", "IBM866"},
};

std::string upper(std::string text)
{
    // toupper() is undefined for negative values other than EOF, so the lambda takes an unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

std::string charSetConverterName(const std::string& charSet)
{
    const std::string name = upper(trimmed(charSet));
    if (name.empty() || name == "NONE" || name == "OCTETS")
        return {};
    for (const CharSetName& known : kCharSetNames)
        if (name == known.database)
            return known.converter;
    // The prefix is cut and the number kept: WIN1252 leaves 1252.
    if (name.rfind("WIN", 0) == 0)          // WIN1250 .. WIN1258
        return "windows-" + name.substr(3);
    // Eight characters go, the underscore included: ISO8859_15 leaves 15.
    if (name.rfind("ISO8859_", 0) == 0)     // ISO8859_1 .. ISO8859_15
        return "ISO-8859-" + name.substr(8);
    return name;                            // GBK, GB18030, CP943C, ...: the same name
}

} // namespace tallyfix
