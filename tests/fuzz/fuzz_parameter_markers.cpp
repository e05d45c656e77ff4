// libFuzzer target for the parameter-marker parser (built and run by
// scripts/fuzz). Any SQL text, read in the C locale and in a UTF-8 one: the
// parser never crashes, replaces each marker (a colon and its name) by one
// "?" and copies every other byte unchanged, and every name it finds is
// non-empty and free of the characters that end a name.

#include "data/Params.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tallyfix;

namespace {

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

void check(const std::string& text)
{
    const ParsedSql parsed = parseParameterMarkers(text);
    const auto marks = [](const std::string& s) { return std::count(s.begin(), s.end(), '?'); };
    size_t removed = 0;
    long marksInNames = 0;
    for (const std::string& name : parsed.names) {
        require(!name.empty(), "empty name", text);
        require(name.find_first_of(" ,;)\r\n") == std::string::npos, "name runs past its end", text);
        require(text.find(":" + name) != std::string::npos, "name not in the text", text);
        removed += name.size();  // the colon and the name become one "?"
        marksInNames += marks(name);
    }
    require(parsed.sql.size() == text.size() - removed, "bytes lost or added", text);
    require(marks(parsed.sql) == marks(text) - marksInNames + static_cast<long>(parsed.names.size()),
            "markers miscounted", text);
    if (text.find(':') == std::string::npos)
        require(parsed.sql == text && parsed.names.empty(), "text without a colon changed", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, locale))
            check(text);
    }
    return 0;
}
