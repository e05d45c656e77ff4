#pragma once
// The two settings files (connections and drivers) and the settings list
// `Params` filled from them.

#include <string>
#include <vector>

namespace tallyfix {

// A list of "name=value" lines. Names match without regard to case, the
// first line of a name wins, and a missing entry reads as empty.
class SettingsList {
public:
    void clear() { m_lines.clear(); }
    void add(std::string line) { m_lines.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const noexcept { return m_lines; }
    std::string value(const std::string& name) const;
    // Replaces the first line of that name, or adds one.
    void setValue(const std::string& name, const std::string& value);

private:
    std::vector<std::string> m_lines;
};

// A settings file read by the layout rules: trimmed lines, ";" comments,
// "[section]" headers matched without regard to case, lines before the first
// section ignored.
class IniFile {
public:
    // Reads the file; EFOpenError "Cannot open file "%s". %s" when it exists
    // but cannot be read.
    static IniFile load(const std::string& path);
    static IniFile parse(const std::string& content);

    bool hasSection(const std::string& section) const;
    // The lines of a section in file order (entries as "name=value", blanks
    // around name and value dropped); empty when there is no such section.
    std::vector<std::string> sectionLines(const std::string& section) const;
    std::string value(const std::string& section, const std::string& name) const;

private:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
    };
    std::vector<Section> m_sections;
};

// A switch is on when its value, trimmed and in upper case, is "TRUE".
bool settingSwitch(const std::string& value);
// A whole number: the trimmed value as a decimal integer; EConvertError
// "'%s' is not a valid integer value" otherwise.
int settingInteger(const std::string& value);
// 0 read committed, 1 repeatable read, 2 dirty read.
int isolationFromSetting(const std::string& value);
std::string trimmed(const std::string& text);

// Where the settings files are: on Windows the registry may relocate them;
// elsewhere, and as the fallback, the program's folder.
std::string connectionsFilePath(const std::string& programFolder);
std::string driversFilePath(const std::string& programFolder);

} // namespace tallyfix
