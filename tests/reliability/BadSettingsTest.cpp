// Bad settings files at start-up: truncated, binary, enormous, a section or an
// entry repeated. Each gives the start-up error with a clear message, or the
// first section or entry of a name wins and the window opens on the database
// it names. Nothing crashes.

#include "Reliability.h"

#include "support/Process.h"
#include "support/TestDatabase.h"
#include "support/WindowFixture.h"
#include "ui/Startup.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <random>

namespace tallyfix::test {
namespace {

// Same size and seed give the same bytes on every run, because the standard fixes the output of
// std::mt19937, so a failing binary case can be repeated. Each byte is the low eight bits of one
// draw and may be a zero, a line break or a bracket.
std::string junk(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// One start-up attempt. The two texts treat empty differently: an empty `connections` is still
// written, as an empty file, while an empty `drivers` leaves the file from writeSettings in place.
struct SettingsCase {
    const char* name;
    std::string connections;  // dbxconnections.ini
    std::string drivers;      // dbxdrivers.ini; the working one when empty
    std::string error;        // expected in the start-up error; empty: opens on `good`
};

class BadSettings : public WindowFixture {
protected:
    std::string section(const std::string& databasePath) const
    {
        // The text starts with its header and ends with a line break, so cases can append entries
        // or a second section directly. Changing the order of the entries changes what the
        // truncated cases lose.
        return "[Vantrel]\nDriverName=Interbase\nDatabase=" + databasePath
            + "\nUser_Name=SYSDBA\nPassword=" + testPassword() + "\n";
    }
    std::string drivers(const std::string& library) const
    {
        return "[Interbase]\nLibraryName=" + library
            + "\nGetDriverFunc=getSQLDriverINTERBASE\nVendorLib=libfbclient.so.2\n";
    }

    // Built on each call rather than kept in a static table, since the texts contain the path of
    // this fixture's own database.
    std::vector<SettingsCase> cases() const
    {
        const std::string good = settingsDatabase.path();
        const std::string missing = settingsDatabase.folder() + "/missing.fdb";
        const std::string library = driverLibraryPath();
        const std::string fine = section(good);
        // Cuts are computed from the texts. `fine.find(good) + good.size() - 3` ends the file
        // three characters before the end of the path, so a path ending in "a.fdb" ends in "a."
        // and the user and password entries are gone too. `fine.find('\n') + 1` skips the header
        // line, so a case can supply its own. Repeated names are tried in both orders: the good
        // value first must open, the missing one first must fail.
        return {
            {"empty file", "", "", "Missing DriverName property"},
            {"truncated in the section name", "[Vant", "", "Missing DriverName property"},
            {"truncated in the driver name", "[Vantrel]\nDriverName=Inter", "",
             "SQLConnection1: DLL/Shared Library Name not Set"},
            {"truncated before the database", "[Vantrel]\nDriverName=Interbase\nDatab", "",
             "Missing Database property"},
            {"truncated in the database path", fine.substr(0, fine.find(good) + good.size() - 3), "",
             "SQL Server Error:"},
            {"binary", junk(4096, 1), "", "Missing DriverName property"},
            {"binary around the section", junk(4096, 2) + "\n" + fine + junk(4096, 3), "", ""},
            {"enormous: a section of 200,000 lines", fine + [] {
                 // No new header comes before these lines, so they all belong to the section that
                 // `fine` began. The names run from Entry0 to Entry199999 without a repeat, about
                 // 8.5 MB in all.
                 std::string lines;
                 for (int i = 0; i < 200000; ++i)
                     lines += "Entry" + std::to_string(i) + "=" + std::string(30, 'v') + "\n";
                 return lines;
             }(), "", ""},
            {"enormous: one line of 16 MB", std::string(16 << 20, ';') + "\n" + fine + "X=" + std::string(16 << 20, 'x'),
             "", ""},
            {"section repeated, the first counts", fine + section(missing), "", ""},
            {"section repeated, the first is wrong", section(missing) + fine, "", "SQL Server Error:"},
            {"section name in another case", "[VANTREL]\n" + fine.substr(fine.find('\n') + 1), "", ""},
            {"entry repeated, the first counts", fine + "Database=" + missing + "\nDriverName=Nothing\n", "", ""},
            {"entry repeated, the first is wrong",
             "[Vantrel]\nDatabase=" + missing + "\n" + fine.substr(fine.find('\n') + 1), "", "SQL Server Error:"},
            {"drivers file truncated", fine,
             "[Interbase]\nVendorLib=libfbclient.so.2\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName="
                 + library.substr(0, library.size() - 3),
             "Unable to Load " + library.substr(0, library.size() - 3)},
            {"drivers file binary", fine, junk(2048, 4), "SQLConnection1: DLL/Shared Library Name not Set"},
            {"drivers section repeated, the first counts", fine,
             drivers(library) + "[Interbase]\nLibraryName=/nowhere/lib.so\n", ""},
        };
    }

    // The database every working settings file names.
    TestDatabase settingsDatabase;
};

TEST_F(BadSettings, ClearStartUpErrorOrFirstWinsNeverACrash)
{
    for (const SettingsCase& settings : cases()) {
        SCOPED_TRACE(settings.name);
        // A fresh folder for each case keeps a bad drivers file from reaching the next case.
        const std::string folder = makeTempFolder("tallyfix-settings");
        // The working files go in first and the case's texts then replace them. In the opposite
        // order the good settings would overwrite the bad ones.
        TestDatabase::writeSettings(folder, settingsDatabase.path());
        writeTextFile(folder + "/dbxconnections.ini", settings.connections);
        if (!settings.drivers.empty())
            writeTextFile(folder + "/dbxdrivers.ini", settings.drivers);

        // The exception is kept instead of checked in the handler, so that the folder is removed
        // on both paths before an ASSERT can return from the test.
        std::exception_ptr failure;
        try {
            openWindow(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        std::filesystem::remove_all(folder);

        if (settings.error.empty()) {
            // The streamed message is evaluated only when the assertion fails, so
            // describeStartupError is not called here with an empty pointer.
            ASSERT_FALSE(failure) << ui::describeStartupError(failure).message;
            EXPECT_TRUE(form->SQLConnection1->connected());
            // Being connected does not show which entry was used; the path does, in the cases that
            // repeat a section or an entry.
            EXPECT_EQ(form->SQLConnection1->Params.value("Database"), settingsDatabase.path());
            continue;
        }
        ASSERT_TRUE(failure) << "the window opened";
        const ui::StartupError error = ui::describeStartupError(failure);
        // A part of the message is enough, because the expected texts leave out what follows, such
        // as the server's own words after "SQL Server Error:".
        EXPECT_NE(error.message.find(settings.error), std::string::npos) << error.message;
        const QString text = ui::startupErrorText(error, "Tallyfix");
        EXPECT_TRUE(text.startsWith("Exception E")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLocal8Bit(settings.error.c_str()))) << text.toStdString();
    }
}

} // namespace
} // namespace tallyfix::test
