/*
 * Turns INI-style settings text into sections of "name=value" lines, and single values into
 * switches, whole numbers and isolation codes. A load reads the whole file into memory and passes
 * it to the parser, which trims and splits it once; later lookups work on the stored lines and
 * don't touch the file again. An entry lookup copies its section's lines into a settings list, so
 * files and lists share one matching rule. A missing section or entry comes back as an empty
 * string, which the switch reads as off and the integer conversion rejects.
 */
#include "data/Settings.h"

#include "data/Exception.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace tallyfix {

namespace {

// Blanks are spaces and control characters, as the settings files' editors
// leave them (tabs, CR of CR LF line ends).
bool isBlank(char c)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // blanks, so trimming would eat accented or multi-byte text.
    return static_cast<unsigned char>(c) <= ' ';
}

// Changes A to Z only, whatever the locale; other bytes, including those of multi-byte characters,
// pass through unchanged.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = asciiUpper(c);
    return text;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// Whether a line is a "name=value" entry of that name.
bool lineHasName(const std::string& line, std::string_view name)
{
    // The first "=" ends the name, so a value may itself contain "=".
    const size_t equals = line.find('=');
    return equals != std::string::npos && equalNoCase(std::string_view(line).substr(0, equals), name);
}

// The result points into the caller's text and is valid only as long as that text; a text of
// blanks alone gives an empty view.
std::string_view trimmedView(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// An entry keeps its name and value without the blanks around them; any
// other line is kept whole.
std::string normalisedEntry(std::string_view line)
{
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::string(line);
    // " Database = a = b " becomes "Database=a = b": only the blanks around the first "=" and at
    // both ends go.
    std::string entry(trimmedView(line.substr(0, equals)));
    entry += '=';
    entry += trimmedView(line.substr(equals + 1));
    return entry;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void failOpen(const std::string& path, int error)
{
    // The error code overload keeps a failed path lookup from throwing in place of the open error;
    // the path as given is then shown.
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(path, ignored);
    throw EFOpenError(format("Cannot open file \"%s\". %s",
                             (full.empty() ? path : full.string()).c_str(), std::strerror(error)));
}

std::string readWholeFile(const std::string& path)
{
    // Cleared first because C does not require fopen to set errno; a stale value would otherwise
    // be reported as the reason.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        failOpen(path, errno ? errno : EACCES);
    std::string content;
    char buffer[64 * 1024];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        content.append(buffer, count);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get()))
        failOpen(path, errno ? errno : EIO);
    return content;
}

} // namespace

std::string trimmed(const std::string& text)
{
    return std::string(trimmedView(text));
}

std::string SettingsList::value(const std::string& name) const
{
    for (const std::string& line : m_lines)
        if (lineHasName(line, name))
            return line.substr(line.find('=') + 1);
    return {};
}

void SettingsList::setValue(const std::string& name, const std::string& value)
{
    for (std::string& line : m_lines)
        if (lineHasName(line, name)) {
            // The whole line is replaced, so the name takes the caller's spelling. Later lines of
            // the same name stay but remain hidden by this one.
            line = name + "=" + value;
            return;
        }
    m_lines.push_back(name + "=" + value);
}

IniFile IniFile::load(const std::string& path)
{
    return parse(readWholeFile(path));
}

IniFile IniFile::parse(const std::string& content)
{
    IniFile file;
    // Index by lower-case name so that a file of many sections stays linear.
    std::unordered_map<std::string, size_t> known;
    // Where the current section's lines go; null before the first section and
    // inside a repeated one (the first section of a name is the one that counts).
    std::vector<std::string>* current = nullptr;

    const std::string_view text(content);
    size_t start = 0;
    // A CR LF pair yields an extra empty line, which is skipped below. The last line sets start to
    // size + 1, which ends the loop even without a final line end.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmedView(text.substr(start, end - start));
        start = end + 1;

        // A ";" further along a line starts no comment and stays in the value.
        if (line.empty() || line.front() == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string name(trimmedView(line.substr(1, line.size() - 2)));
            const auto [where, added] = known.emplace(lowerCase(name), file.m_sections.size());
            if (added) {
                file.m_sections.push_back(Section{std::move(name), {}});
                // Adding a section may move the earlier ones in memory, so this pointer must be
                // set again after every push_back.
                current = &file.m_sections.back().lines;
            } else {
                current = nullptr;
            }
            continue;
        }
        if (current)
            current->push_back(normalisedEntry(line));
    }
    return file;
}

bool IniFile::hasSection(const std::string& section) const
{
    for (const Section& s : m_sections)
        if (equalNoCase(s.name, section))
            return true;
    return false;
}

std::vector<std::string> IniFile::sectionLines(const std::string& section) const
{
    for (const Section& s : m_sections)
        if (equalNoCase(s.name, section))
            return s.lines;
    return {};
}

std::string IniFile::value(const std::string& section, const std::string& name) const
{
    SettingsList list;
    // The lines are a copy made for this call, so moving them out leaves the stored section
    // intact.
    for (std::string& line : sectionLines(section))
        list.add(std::move(line));
    return list.value(name);
}

bool settingSwitch(const std::string& value)
{
    // Any other word, such as "1" or "yes", reads as off.
    return upperCase(trimmed(value)) == "TRUE";
}

int settingInteger(const std::string& value)
{
    const std::string_view digits = trimmedView(value);
    size_t i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) {
        negative = digits[i] == '-';
        ++i;
    }
    long long number = 0;
    // An empty value or a lone sign has no digit left here and is rejected.
    bool valid = i < digits.size();
    for (; valid && i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            valid = false;
            break;
        }
        number = number * 10 + (digits[i] - '0');
        // One past INT_MAX is let through because the sign is applied later: "-2147483648" reaches
        // 2147483648 and negates to INT_MIN, while the same digits without the sign fail the range
        // check below. Stopping here also keeps long digit strings from overflowing the sum.
        if (number > static_cast<long long>(INT_MAX) + 1)
            valid = false;
    }
    if (negative)
        number = -number;
    if (!valid || number > INT_MAX || number < INT_MIN)
        throw EConvertError(format("'%s' is not a valid integer value", value.c_str()));
    return static_cast<int>(number);
}

int isolationFromSetting(const std::string& value)
{
    const std::string word = lowerCase(value);
    if (word == "repeatableread")
        return 1;
    if (word == "dirtyread")
        return 2;
    // Every other word, an empty setting included, falls back to read committed.
    return 0;
}

} // namespace tallyfix
