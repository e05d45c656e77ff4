// The settings files' layout, the settings list and the readings of switches,
// whole numbers and isolation levels.

#include "TestFolder.h"

#include "data/Exception.h"
#include "data/Settings.h"
#include "support/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

using namespace tallyfix;
using tallyfix::test::failure;
using Lines = std::vector<std::string>;

namespace {

// One parameter of the IniLayout suite. The test parses `content` whole, asks for `section` and
// compares the lines it gets with `expected`; an empty `expected` is also what a section that does
// not exist gives.
struct LayoutCase {
    const char* what;
    std::string content;
    const char* section;
    Lines expected;
};

// Keeps ctest's listing readable: a case prints as its description.
void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.what;
}

class IniLayout : public testing::TestWithParam<LayoutCase> {};

// Compares whole vectors, so a missing, extra or reordered line fails a case just as a wrong one
// does.
TEST_P(IniLayout, SectionLines)
{
    const LayoutCase& c = GetParam();
    const IniFile file = IniFile::parse(c.content);
    EXPECT_EQ(file.sectionLines(c.section), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniLayout,
    testing::Values(
        LayoutCase{"entries lose the blanks around name and value",
                   "[Vantrel]\n  DriverName =  Interbase  \nUser_Name\t=\tSYSDBA\n",
                   "Vantrel", {"DriverName=Interbase", "User_Name=SYSDBA"}},
        LayoutCase{"empty and ';' lines are skipped, ';' inside a value stays",
                   "[Vantrel]\n\n   \n; a comment\n  ;indented comment\nCustom String = a;b\n",
                   "Vantrel", {"Custom String=a;b"}},
        LayoutCase{"a line without '=' is taken whole, trimmed",
                   "[Vantrel]\n   some words  here  \n", "Vantrel", {"some words  here"}},
        LayoutCase{"only the first '=' separates name from value",
                   "[Vantrel]\nCustom String = x = y \n =lonely\n", "Vantrel",
                   {"Custom String=x = y", "=lonely"}},
        LayoutCase{"lines before the first section are ignored",
                   "Database=/before.fdb\n[Vantrel]\nDatabase=/inside.fdb\n", "Vantrel",
                   {"Database=/inside.fdb"}},
        LayoutCase{"section names are trimmed and matched without regard to case",
                   "[  vantREL  ]\nA=1\n", "VANTREL", {"A=1"}},
        LayoutCase{"CR LF and lone CR line ends",
                   "[Vantrel]\r\nA=1\r\nB = 2\rC=3", "Vantrel", {"A=1", "B=2", "C=3"}},
        LayoutCase{"a section ends where the next begins",
                   "[Vantrel]\nA=1\n[Other]\nB=2\n[Third]\n", "Other", {"B=2"}},
        LayoutCase{"a repeated section name: the first section counts",
                   "[Vantrel]\nA=1\n[Other]\nX=0\n[VANTREL]\nA=2\nB=2\n", "Vantrel", {"A=1"}},
        LayoutCase{"a header needs both brackets",
                   "[Vantrel]\n[Other\nOther]\n", "Vantrel", {"[Other", "Other]"}},
        LayoutCase{"no such section", "[Other]\nA=1\n", "Vantrel", {}},
        LayoutCase{"a truncated last line counts as written",
                   "[Vantrel]\nDatabase=/db/x.fdb\nUser_Na", "Vantrel",
                   {"Database=/db/x.fdb", "User_Na"}}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a test name, and names must be
        // unique, so the index serves here and the description is left to PrintTo.
        return "case" + std::to_string(info.index);
    });

TEST(IniFile, SectionPresenceAndValues)
{
    // The two LibraryName lines differ only in case, so the lookup below must settle on the first.
    // [Empty] has no lines at all and still has to count as present.
    const IniFile file = IniFile::parse("[Interbase]\nLibraryName = libdbxfb.so\n"
                                        "libraryname = second\n[Empty]\n");
    EXPECT_TRUE(file.hasSection("interbase"));
    EXPECT_TRUE(file.hasSection("EMPTY"));
    EXPECT_FALSE(file.hasSection("Vantrel"));
    EXPECT_EQ(file.value("INTERBASE", "LIBRARYNAME"), "libdbxfb.so");
    // A missing name and a missing section both read as an empty string without an error; only
    // hasSection() tells the two apart.
    EXPECT_EQ(file.value("Interbase", "VendorLib"), "");
    EXPECT_EQ(file.value("Vantrel", "LibraryName"), "");
}

TEST(IniFile, LoadReadsTheFile)
{
    TestFolder folder;
    // The file is written in binary mode, so the CR LF pairs reach the disk unchanged and the
    // value must come back without a trailing CR.
    folder.write("dbxdrivers.ini", "[Interbase]\r\nGetDriverFunc=getSQLDriverINTERBASE\r\n");
    EXPECT_EQ(IniFile::load(folder.file("dbxdrivers.ini")).value("Interbase", "GetDriverFunc"),
              "getSQLDriverINTERBASE");
}

TEST(IniFile, UnreadableFileIsEFOpenError)
{
    TestFolder folder;
    // A folder in place of the file: it exists, but cannot be read as one
    // (Windows refuses to open it at all).
#ifdef _WIN32
    const int folderError = EACCES;
#else
    // POSIX systems let a folder be opened for reading and refuse only the read itself, with
    // EISDIR, so this case needs the error of a failed read to be reported as well as that of a
    // failed open.
    const int folderError = EISDIR;
#endif
    // Each path goes with the errno value expected for it. The message is built with strerror(),
    // so the comparison holds whatever wording the system uses.
    const struct {
        std::string path;
        int error;
    } cases[] = {{folder.path(), folderError}, {folder.file("missing.ini"), ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            IniFile::load(c.path);
            // Reached only when load() returns normally; without it, a load that reports nothing
            // would pass.
            ADD_FAILURE() << "no exception";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.message(),
                      "Cannot open file \"" + c.path + "\". " + std::strerror(c.error));
            EXPECT_STREQ(e.kindName(), "EFOpenError");
        }
    }
}

TEST(IniFile, BinaryJunkDoesNotHideALaterSection)
{
    // A fixed seed gives the same bytes on each run and platform, so a failure can be repeated.
    std::mt19937 random(20240611);
    // 1 << 20 is 1048576 bytes. They take values from 0 to 255, so zero bytes, brackets and line
    // ends turn up among them, and the parser must not stop at a zero byte.
    std::string junk(1 << 20, '\0');
    for (char& c : junk)
        c = static_cast<char>(random() & 0xff);
    // The line end before the header makes it start a line of its own, whatever the junk ends
    // with.
    const IniFile file = IniFile::parse(junk + "\n[Vantrel]\nDriverName=Interbase\n");
    EXPECT_EQ(file.value("Vantrel", "DriverName"), "Interbase");
}

TEST(IniFile, ManySectionsAndLines)
{
    // Large enough that a reader quadratic in sections or lines would not finish.
    std::string content;
    const int sections = 100000;
    for (int i = 0; i < sections; ++i)
        content += "[S" + std::to_string(i) + "]\nA=" + std::to_string(i) + "\nB\n";
    // Repeats S0 in another case after all the others. The first section counts, so A must still
    // read "0" and not "late".
    content += "[s0]\nA=late\n";
    const IniFile file = IniFile::parse(content);
    EXPECT_EQ(file.value("s0", "A"), "0");
    // The last numbered section, which a parser that stopped early or dropped sections would miss.
    EXPECT_EQ(file.value("S99999", "A"), "99999");
    EXPECT_EQ(file.sectionLines("S5000"), (Lines{"A=5000", "B"}));
}

TEST(SettingsList, FirstLineOfANameWinsWithoutRegardToCase)
{
    SettingsList list;
    // Two lines share a name in different case, one has no '=', one has an empty value and one has
    // a second '=' inside its value.
    for (const char* line : {"Database=/first.fdb", "just words", "DATABASE=/second.fdb",
                             "User_Name=", "Password=a=b"})
        list.add(line);
    // "Password=a=b" splits at the first '=' and gives "a=b". A line without '=', an absent name
    // and an empty name all give an empty string, the same as the empty User_Name.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {{"database", "/first.fdb"}, {"User_Name", ""}, {"Password", "a=b"},
                 {"just words", ""}, {"RoleName", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list.value(c.name), c.expected);
    }
}

TEST(SettingsList, SetValueReplacesTheFirstOrAppends)
{
    SettingsList list;
    list.add("A=1");
    list.add("a=2");
    // value() reads the first line of a name, so that is the line to replace: "A=1" becomes "A=3"
    // in its place and "a=2" stays as it was. B has no line yet, so "B=4" goes to the end.
    list.setValue("A", "3");
    list.setValue("B", "4");
    EXPECT_EQ(list.lines(), (Lines{"A=3", "a=2", "B=4"}));
    list.clear();
    EXPECT_TRUE(list.lines().empty());
}

TEST(Settings, Switches)
{
    // Only the word "true" switches on, in any case and with blanks or tabs around it. Other text,
    // even "1" or "yes", reads as off and raises no error.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"True", true},    {" true ", true}, {"TRUE", true}, {"\ttRuE\t", true},
                 {"False", false},  {"1", false},     {"yes", false}, {"on", false},
                 {"", false},       {"truee", false}, {"t rue", false}};
    for (const auto& c : cases) {
        // The quotes make blanks around the value visible in a failure's trace.
        SCOPED_TRACE(std::string("'") + c.value + "'");
        EXPECT_EQ(settingSwitch(c.value), c.on);
    }
}

TEST(Settings, IsolationLevels)
{
    // Blanks are not trimmed here, unlike for switches: " repeatableread" is not recognised and
    // falls back to 0, as do unknown words and the empty string. Both spellings of read committed
    // give 0 as well.
    const struct {
        const char* value;
        int level;
    } cases[] = {{"ReadCommited", 0},    {"ReadCommitted", 0},  {"", 0},
                 {"snapshot", 0},        {"repeatableread", 1}, {"REPEATABLEREAD", 1},
                 {"RepeatableRead", 1},  {" repeatableread", 0}, {"dirtyread", 2},
                 {"DirtyRead", 2},       {"dirtyread ", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.value + "'");
        EXPECT_EQ(isolationFromSetting(c.value), c.level);
    }
}

TEST(Settings, WholeNumbers)
{
    // Surrounding blanks, a sign and leading zeros are accepted, up to both ends of the 32-bit
    // range. The lowest value is written as a subtraction because 2147483648, to which the minus
    // would apply, does not fit an int.
    const struct {
        const char* value;
        int number;
    } good[] = {{"3", 3},   {" 3 ", 3},   {"-12", -12},  {"+7", 7},
                {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(settingInteger(c.value), c.number);
    }
    // The last three lie outside the range: one past each end, then a number of twenty digits.
    // They must be refused, neither wrapped nor clamped.
    for (const char* value : {"3x", " 3x ", "", "  ", "3.0", "3 0", "+", "-", "0x10", "abc",
                              "2147483648", "-2147483649", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        // The message quotes the text as given, so " 3x " keeps its blanks there although a good
        // value may have them.
        EXPECT_EQ(failure<EConvertError>([&] { settingInteger(value); }),
                  std::string("'") + value + "' is not a valid integer value");
    }
}

TEST(Settings, Trimmed)
{
    // Tabs and line ends count as blanks at both ends, while the blank between a and b stays. Text
    // of blanks alone becomes empty.
    EXPECT_EQ(trimmed(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed("x"), "x");
}

#ifndef _WIN32
// Left out on Windows, where registry values can move either file and the separator differs.
TEST(Settings, FilesSitInTheProgramFolder)
{
    EXPECT_EQ(connectionsFilePath("/opt/tallyfix"), "/opt/tallyfix/dbxconnections.ini");
    EXPECT_EQ(driversFilePath("/opt/tallyfix"), "/opt/tallyfix/dbxdrivers.ini");
}
#endif

} // namespace
