// What only the Windows build has: the registry values that relocate the two
// settings files, the query file's fixed path, and the driver library
// loading its client library with LoadLibrary.

#include "TestDriver.h"
#include "TestFolder.h"

#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SharedLibrary.h"
#include "data/Settings.h"
#include "recalc/QueryFile.h"
#include "support/Failure.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tallyfix;
using tallyfix::test::failure;

namespace {

const char* const kKey = "Software\\Borland\\DBExpress";
const char* const kConnectionsValue = "Connection Registry File";
const char* const kDriversValue = "Driver Registry File";

// The two values under HKEY_CURRENT_USER\Software\Borland\DBExpress, absent
// while a test starts and removed again when it ends.
class RegistryValues {
public:
    RegistryValues() { clear(); }
    ~RegistryValues() { clear(); }
    RegistryValues(const RegistryValues&) = delete;
    RegistryValues& operator=(const RegistryValues&) = delete;

    void set(const char* name, const std::string& data, DWORD type = REG_SZ) const
    {
        write(name, type, data.c_str(), data.size() + 1);
    }
    void setNumber(const char* name, DWORD number) const
    {
        write(name, REG_DWORD, &number, sizeof number);
    }

private:
    static void write(const char* name, DWORD type, const void* data, size_t size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const LONG result = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data),
                                           static_cast<DWORD>(size));
        RegCloseKey(key);
        ASSERT_EQ(result, ERROR_SUCCESS);
    }

    static void clear()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        RegDeleteValueA(key, kConnectionsValue);
        RegDeleteValueA(key, kDriversValue);
        RegCloseKey(key);
    }
};

// A drivers file naming a driver library, its entry point and its client.
std::string driversFile(const std::string& library, const std::string& entry,
                        const std::string& client)
{
    return "[Interbase]\nLibraryName=" + library + "\nGetDriverFunc=" + entry
        + "\nVendorLib=" + client + "\n";
}

// SQLConnection1 as the form configures it, its files looked for in `folder`.
std::unique_ptr<TSQLConnection> formConnection(const std::string& folder)
{
    auto connection = std::make_unique<TSQLConnection>("SQLConnection1", folder);
    connection->ConnectionName = "Vantrel";
    connection->LoadParamsOnConnect = true;
    return connection;
}

TEST(SettingsRegistry, WithoutValuesBothFilesSitInTheProgramFolder)
{
    RegistryValues registry;
    EXPECT_EQ(connectionsFilePath("C:\\Tallyfix"), "C:\\Tallyfix\\dbxconnections.ini");
    EXPECT_EQ(driversFilePath("C:\\Tallyfix"), "C:\\Tallyfix\\dbxdrivers.ini");
}

TEST(SettingsRegistry, EachValueRelocatesItsOwnFile)
{
    const struct {
        const char* what;
        const char* connections;  // value data, or null for no value
        const char* drivers;
        DWORD type;
        const char* expectedConnections;
        const char* expectedDrivers;
    } cases[] = {
        {"both values", "D:\\conf\\conn.ini", "D:\\conf\\drv.ini", REG_SZ,
         "D:\\conf\\conn.ini", "D:\\conf\\drv.ini"},
        {"only the connections file", "D:\\conf\\conn.ini", nullptr, REG_SZ,
         "D:\\conf\\conn.ini", "C:\\Tallyfix\\dbxdrivers.ini"},
        {"only the drivers file", nullptr, "D:\\conf\\drv.ini", REG_SZ,
         "C:\\Tallyfix\\dbxconnections.ini", "D:\\conf\\drv.ini"},
        {"references stay unexpanded", "%APPDATA%\\conn.ini", "%APPDATA%\\drv.ini",
         REG_EXPAND_SZ, "%APPDATA%\\conn.ini", "%APPDATA%\\drv.ini"},
        {"an empty value counts as none", "", "", REG_SZ,
         "C:\\Tallyfix\\dbxconnections.ini", "C:\\Tallyfix\\dbxdrivers.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryValues registry;
        if (c.connections)
            registry.set(kConnectionsValue, c.connections, c.type);
        if (c.drivers)
            registry.set(kDriversValue, c.drivers, c.type);
        EXPECT_EQ(connectionsFilePath("C:\\Tallyfix"), c.expectedConnections);
        EXPECT_EQ(driversFilePath("C:\\Tallyfix"), c.expectedDrivers);
    }
}

TEST(SettingsRegistry, AValueThatIsNoTextIsIgnored)
{
    RegistryValues registry;
    registry.setNumber(kConnectionsValue, 7);
    EXPECT_EQ(connectionsFilePath("C:\\Tallyfix"), "C:\\Tallyfix\\dbxconnections.ini");
}

// The connection reads both relocated files: nothing sits in the program's
// folder, and the database and driver come from the files the registry names.
TEST(SettingsRegistry, TheConnectionReadsTheRelocatedFiles)
{
    dbxtest::reset();
    TestFolder programFolder;
    TestFolder settingsFolder;
    settingsFolder.write("moved-connections.ini",
                         "[Vantrel]\nDriverName=Interbase\nDatabase=C:\\data\\moved.fdb\n"
                         "User_Name=CLERK\nPassword=pw\n");
    settingsFolder.write("moved-drivers.ini",
                         driversFile(DBXTEST_LIBRARY, "getSQLDriverTEST", "fbclient.dll"));
    RegistryValues registry;
    registry.set(kConnectionsValue, settingsFolder.file("moved-connections.ini"));
    registry.set(kDriversValue, settingsFolder.file("moved-drivers.ini"));

    auto connection = formConnection(programFolder.path());
    connection->setConnected(true);
    EXPECT_TRUE(connection->connected());
    EXPECT_EQ(dbxtest::record().database, "C:\\data\\moved.fdb");
    EXPECT_EQ(dbxtest::record().user, "CLERK");
    EXPECT_EQ(dbxtest::record().vendorLib, "fbclient.dll");
    connection->setConnected(false);
}

TEST(QueryFile, IsTheFixedPathOnDriveC)
{
    const std::string path = recalc::defaultQueryFilePath();
    EXPECT_EQ(path, "C:\\123.TXT");
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
}

// The real driver library, loaded as the program loads it; the client
// library it is given does not exist or is not a Firebird client.
TEST(WindowsDriver, AClientThatCannotBeLoadedIsReportedByItsName)
{
    const char* const clients[] = {"no-such-client.dll", "kernel32.dll"};
    for (const char* client : clients) {
        SCOPED_TRACE(client);
        RegistryValues registry;
        TestFolder folder;
        folder.write("dbxconnections.ini",
                     "[Vantrel]\nDriverName=Interbase\nDatabase=C:\\data\\x.fdb\n");
        folder.write("dbxdrivers.ini",
                     driversFile(TALLYFIX_DBXFB_LIBRARY, "getSQLDriverINTERBASE", client));
        auto connection = formConnection(folder.path());
        EXPECT_EQ(failure<EDatabaseError>([&] { connection->setConnected(true); }),
                  std::string("Unable to Load ") + client);
        EXPECT_FALSE(connection->connected());
    }
}

// A database through the real client needs fbclient.dll (or gds32.dll) for
// Windows, which Debian does not have: on such a machine the test says so.
TEST(WindowsDriver, TheFirebirdClientIsLoadedWhenInstalled)
{
    std::string client;
    for (const char* name : {"fbclient.dll", "gds32.dll"}) {
        std::string error;
        if (SharedLibrary::open(name, error)) {
            client = name;
            break;
        }
    }
    if (client.empty())
        GTEST_SKIP() << "no Firebird or InterBase client for Windows here (fbclient.dll, "
                        "gds32.dll); the database tests run in the Linux build";
    TestFolder folder;
    folder.write("dbxconnections.ini", "[Vantrel]\nDriverName=Interbase\n"
                                       "Database=" + folder.file("missing.fdb") + "\n"
                                       "User_Name=SYSDBA\nPassword=masterkey\n");
    folder.write("dbxdrivers.ini",
                 driversFile(TALLYFIX_DBXFB_LIBRARY, "getSQLDriverINTERBASE", client));
    auto connection = formConnection(folder.path());
    // The client is loaded and asked; the missing database is the server's answer.
    const std::string message = failure<EDatabaseError>([&] { connection->setConnected(true); });
    EXPECT_EQ(message.find("Unable to Load"), std::string::npos) << message;
    EXPECT_NE(message.find("SQL Server Error"), std::string::npos) << message;
}

} // namespace
