// libFuzzer target for the settings-file reader (built and run by scripts/fuzz).
// Any bytes, read as a whole settings file and as the body of a [Vantrel]
// section: the reader never crashes, every line it keeps is trimmed, is no
// comment and holds no line break, an entry has no blanks around its "=",
// the first line of a name is the one a lookup finds, and whole numbers are
// either refused with EConvertError or read exactly.

#include "data/Exception.h"
#include "data/Settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tallyfix;

namespace {

void require(bool condition, const char* what, const std::string& line)
{
    if (!condition) {
        std::fprintf(stderr, "%s: \"%s\"\n", what, line.c_str());
        std::abort();
    }
}

bool blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string nameOf(const std::string& line) { return line.substr(0, line.find('=')); }

// Names are compared as whole byte strings (a NUL inside counts), letters
// A-Z without regard to case.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void checkLine(const std::string& line)
{
    require(!line.empty(), "empty line kept", line);
    require(!blank(line.front()) && !blank(line.back()), "line not trimmed", line);
    require(line.front() != ';', "comment kept", line);
    require(line.find_first_of("\r\n") == std::string::npos, "line break kept", line);
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    require(equals == 0 || !blank(line[equals - 1]), "blank before '='", line);
    require(equals + 1 == line.size() || !blank(line[equals + 1]), "blank after '='", line);
}

void checkInteger(const std::string& value)
{
    try {
        const int number = settingInteger(value);
        errno = 0;
        const std::string digits = trimmed(value);
        char* end = nullptr;
        const long parsed = std::strtol(digits.c_str(), &end, 10);
        require(errno == 0 && *end == '\0' && parsed == number, "whole number misread", value);
    } catch (const EConvertError& error) {
        // The message is formatted as a C string: it quotes the value up to a NUL.
        const std::string quoted = value.substr(0, value.find('\0'));
        require(error.message() == "'" + quoted + "' is not a valid integer value", "wrong refusal", value);
    }
}

void checkSection(const IniFile& file, const std::string& section)
{
    const std::vector<std::string> lines = file.sectionLines(section);
    SettingsList list;
    for (const std::string& line : lines) {
        checkLine(line);
        list.add(line);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find('=') == std::string::npos)
            continue;
        const std::string name = nameOf(lines[i]);
        size_t first = 0;
        while (lines[first].find('=') == std::string::npos
               || !sameName(nameOf(lines[first]), name))
            ++first;
        const std::string value = list.value(name);
        require(value == lines[first].substr(lines[first].find('=') + 1), "first line does not win", lines[i]);
        require(file.value(section, name) == value, "file and list disagree", lines[i]);
        checkInteger(value);
        settingSwitch(value);
        isolationFromSetting(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& content : {bytes, "[Vantrel]\n" + bytes}) {
        const IniFile file = IniFile::parse(content);
        for (const char* section : {"Vantrel", "Interbase", "Installed Drivers"}) {
            file.hasSection(section);
            checkSection(file, section);
        }
    }
    return 0;
}
