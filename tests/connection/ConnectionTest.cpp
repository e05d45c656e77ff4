// The connection over the scripted test driver: the connect steps and their
// failures, the options passed, transactions, disconnect, a dropped
// attachment, and the driver error rule.

#include "TestDriver.h"
#include "TestFolder.h"

#include "data/BusyIndicator.h"
#include "data/Exception.h"
#include "support/Failure.h"
#include "data/SQLConnection.h"
#include "data/DataSetProvider.h"
#include "data/SQLDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

using namespace tallyfix;
using tallyfix::test::failure;
using dbxtest::Option;
using Options = std::vector<std::pair<Option, std::string>>;

namespace {

// Held in one constant so that the failure table can search the error texts for it and show that
// the password does not appear in them.
const char* const kPassword = "s3cr3t-pw";

// The settings as the form's connection carries them.
std::vector<std::string> formSection()
{
    // The order of these lines counts: ConnectTakesEverythingFromTheFiles compares the
    // connection's Params with the section line by line.
    return {"DriverName=Interbase",
            "Database=/data/vantrel.fdb",
            "RoleName=RoleName",
            "User_Name=SYSDBA",
            std::string("Password=") + kPassword,
            "ServerCharSet=",
            "SQLDialect=3",
            "BlobSize=-1",
            "CommitRetain=False",
            "WaitOnLocks=True",
            "ErrorResourceFile=",
            "LocaleCode=0000",
            "Interbase TransIsolation=ReadCommited",
            "Trim Char=False"};
}

// Replaces the entry of that name, or adds it; a null value removes it.
void setEntry(std::vector<std::string>& lines, const std::string& name, const char* value)
{
    // Comparing one character more than the name takes in the equals sign, so a longer name that
    // merely starts the same does not match. Case counts, and only the first matching entry is
    // changed.
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (it->compare(0, name.size() + 1, name + "=") == 0) {
            // Only a null pointer removes the entry. An empty string is a value and leaves "name="
            // in the list, a case the RowsetSize test uses.
            if (value)
                *it = name + "=" + value;
            else
                lines.erase(it);
            // Must return here: erase has invalidated the iterator, so the loop may not advance
            // it.
            return;
        }
    // A new entry goes to the end of the list. Removing one that is absent does nothing.
    if (value)
        lines.push_back(name + "=" + value);
}

// Counts how often the connection tells its clients that it is closing. The connection keeps the
// pointer passed to attach, so a client has to be detached before it is destroyed or else outlive
// the connection.
class RecordingClient : public ConnectionClient {
public:
    void connectionClosing() override { ++closings; }
    int closings = 0;
};

// Gives a test a reset driver and a working pair of settings files, so the test need rewrite only
// what it varies. The connection reads the files when it connects, not when it is created, so they
// may still be changed after formConnection.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The driver's script and record are shared by all tests in the process. Without the
        // reset, counts and scripted failures from an earlier test would carry over.
        dbxtest::reset();
        writeConnections(formSection());
        writeDrivers(driverSection());
    }

    static std::vector<std::string> driverSection()
    {
        // The blanks around the VendorLib value are part of the test data: after a connect the
        // name is expected without them.
        return {"LibraryName=" DBXTEST_LIBRARY, "GetDriverFunc=getSQLDriverTEST",
                "VendorLib=  libclient.so  "};
    }

    void writeConnections(const std::vector<std::string>& section,
                          const std::string& name = "Vantrel") const
    {
        // The section before the wanted one has a Database entry of its own, so a lookup that
        // ignored section names would pick the wrong database. Passing another name leaves the
        // file without a Vantrel section.
        std::string content = "; connections\n[Other]\nDatabase=/other.fdb\n[" + name + "]\n";
        for (const std::string& line : section)
            content += line + "\n";
        folder.write("dbxconnections.ini", content);
    }

    void writeDrivers(const std::vector<std::string>& section,
                      const std::string& name = "Interbase") const
    {
        // Passing a name other than Interbase produces a drivers file in which the driver named by
        // the connection has no section.
        std::string content = "[" + name + "]\n";
        for (const std::string& line : section)
            content += line + "\n";
        folder.write("dbxdrivers.ini", content);
    }

    // SQLConnection1 as the form configures it.
    std::unique_ptr<TSQLConnection> formConnection() const
    {
        auto connection = std::make_unique<TSQLConnection>("SQLConnection1", folder.path());
        connection->ConnectionName = "Vantrel";
        connection->DriverName = "Interbase";
        // This and the two library names below differ from the drivers file. A connect has to
        // replace them, so a test that connects also shows that the file's values were used.
        connection->GetDriverFunc = "getSQLDriverINTERBASE";
        connection->LibraryName = "dbexpint.dll";
        connection->VendorLib = "gds32.dll";
        for (const std::string& line : formSection())
            connection->Params.add(line);
        return connection;
    }


    TestFolder folder;
};

// Expose the fixture's helpers to the table below.
class ConnectFailures : public ConnectionTest {
public:
    using ConnectionTest::writeConnections;
    using ConnectionTest::writeDrivers;
    using ConnectionTest::driverSection;
    using ConnectionTest::folder;
};

// One way for a connect to fail. arrange runs after the files are written and the connection is
// configured, so it can spoil the files, the connection's properties or the driver's script.
struct ConnectFailure {
    const char* what;
    std::function<void(ConnectFailures&, TSQLConnection&)> arrange;
    bool convertError;    // EConvertError rather than EDatabaseError
    std::string message;  // "{folder}" stands for the settings folder
};

// Breaks one connect step per row and checks the exact text, then that nothing is left open. The
// rows reach from a missing connection name, found before any file is needed, to a log-in the
// driver itself refuses.
TEST_F(ConnectFailures, EachLeavesTheConnectionClosedWithTheExactText)
{
    using C = ConnectFailures;
    // Builds the form's section with one entry changed, or removed when value is null, so a row
    // differs from a working setup in that entry alone.
    const auto section = [](const char* name, const char* value) {
        std::vector<std::string> lines = formSection();
        setEntry(lines, name, value);
        return lines;
    };
    const auto driver = [](const char* name, const char* value) {
        std::vector<std::string> lines = driverSection();
        setEntry(lines, name, value);
        return lines;
    };
    const ConnectFailure cases[] = {
        {"connection name missing",
         [](C&, TSQLConnection& c) { c.ConnectionName.clear(); }, false,
         "Connection name missing"},
        {"connections file missing",
         [](C& t, TSQLConnection&) { std::filesystem::remove(t.folder.file("dbxconnections.ini")); },
         false, "Driver/Connection Registry File '{folder}/dbxconnections.ini' not found"},
        {"connections file is a folder",
         [](C& t, TSQLConnection&) {
             // The file has to go first, since create_directory cannot put a folder where a file
             // of that name exists. The path then exists but is no regular file, and the error is
             // the same as for a missing one.
             std::filesystem::remove(t.folder.file("dbxconnections.ini"));
             std::filesystem::create_directory(t.folder.file("dbxconnections.ini"));
         },
         false, "Driver/Connection Registry File '{folder}/dbxconnections.ini' not found"},
        {"no Vantrel section",
         [](C& t, TSQLConnection&) { t.writeConnections(formSection(), "Elsewhere"); }, false,
         "Missing DriverName property"},
        {"no DriverName entry",
         [&](C& t, TSQLConnection&) { t.writeConnections(section("DriverName", nullptr)); },
         false, "Missing DriverName property"},
        {"no Database entry",
         [&](C& t, TSQLConnection&) { t.writeConnections(section("Database", nullptr)); }, false,
         "Missing Database property"},
        {"blank Database entry",
         [&](C& t, TSQLConnection&) { t.writeConnections(section("Database", "   ")); }, false,
         "Missing Database property"},
        {"drivers file missing",
         [](C& t, TSQLConnection&) { std::filesystem::remove(t.folder.file("dbxdrivers.ini")); },
         false, "SQLConnection1: DLL/Shared Library Name not Set"},
        {"no drivers section",
         [](C& t, TSQLConnection&) { t.writeDrivers(t.driverSection(), "Oracle"); }, false,
         "SQLConnection1: DLL/Shared Library Name not Set"},
        {"no LibraryName",
         [&](C& t, TSQLConnection&) { t.writeDrivers(driver("LibraryName", nullptr)); }, false,
         "SQLConnection1: DLL/Shared Library Name not Set"},
        {"blank VendorLib",
         [&](C& t, TSQLConnection&) { t.writeDrivers(driver("VendorLib", "  ")); }, false,
         "SQLConnection1: DLL/Shared Library Name not Set"},
        {"driver library not found",
         [&](C& t, TSQLConnection&) {
             t.writeDrivers(driver("LibraryName", "libdbxnothere.so"));
         },
         false, "Unable to Load libdbxnothere.so"},
        {"entry point not found",
         [&](C& t, TSQLConnection&) {
             // Here the library itself loads and only the function name is wrong, so the failure
             // comes one step later than in the row above and has a different text.
             t.writeDrivers(driver("GetDriverFunc", "getSQLDriverNOTHERE"));
         },
         false, "Unable to Find Procedure getSQLDriverNOTHERE"},
        {"driver refuses to start",
         [](C&, TSQLConnection&) { dbxtest::script().entryStatus = dbx::DriverInitFailed; },
         false, "Unable to Load libclient.so"},
        {"SQLDialect not a whole number",
         [&](C& t, TSQLConnection&) { t.writeConnections(section("SQLDialect", "3x")); }, true,
         "'3x' is not a valid integer value"},
        {"Connection Timeout not a whole number",
         [&](C& t, TSQLConnection&) { t.writeConnections(section("Connection Timeout", "1.5")); },
         true, "'1.5' is not a valid integer value"},
        {"login refused",
         [](C&, TSQLConnection&) {
             // The driver has already started when the log-in is refused, so this row also checks
             // that a started driver is released again. The driver's message follows the status
             // text after a line break.
             dbxtest::script().connectStatus = dbx::ConnectionFailed;
             dbxtest::script().connectMessage = "Your user name and password are not defined.";
         },
         false,
         "dbExpress Error: [0x0015]: Connection failed\r\n"
         "SQL Server Error: Your user name and password are not defined."},
    };

    for (const ConnectFailure& c : cases) {
        SCOPED_TRACE(c.what);
        // The row that puts a folder in place of the connections file would keep SetUp from
        // writing that file for the next row. remove_all deletes a file or a folder and accepts a
        // missing path.
        std::filesystem::remove_all(folder.file("dbxconnections.ini"));
        // The test framework calls SetUp once for the whole test, so it is called again here to
        // give the row fresh files and an empty driver record.
        SetUp();
        auto connection = formConnection();
        c.arrange(*this, *connection);

        std::string message;
        // The exception type is a template argument and so has to be known at compile time, which
        // is why the flag selects between two calls.
        if (c.convertError)
            message = failure<EConvertError>([&] { connection->setConnected(true); });
        else
            message = failure<EDatabaseError>([&] { connection->setConnected(true); });

        std::string expected = c.message;
        // The placeholder with its slash is 9 characters long. Both are replaced, because the
        // separator before the file name depends on the platform.
        if (const size_t at = expected.find("{folder}/"); at != std::string::npos)
            expected.replace(at, 9, folder.path() + TestFolder::separator);
        EXPECT_EQ(message, expected);
        EXPECT_EQ(message.find(kPassword), std::string::npos);
        EXPECT_FALSE(connection->connected());
        EXPECT_EQ(connection->state(), ConnectionState::Closed);
        // A connect that fails part-way must release what its earlier steps created, whichever
        // step failed.
        EXPECT_EQ(dbxtest::record().liveConnections, 0);
        EXPECT_EQ(dbxtest::record().liveDrivers, 0);
        // A number that cannot be converted is found before the driver is given anything, so the
        // record shows neither an option nor a log-in.
        if (c.convertError) {
            EXPECT_TRUE(dbxtest::record().options.empty()) << "options passed before the check";
            EXPECT_EQ(dbxtest::record().connects, 0);
        }
    }
}

TEST_F(ConnectionTest, NoSectionEmptiesTheSettingsList)
{
    writeConnections(formSection(), "Elsewhere");
    auto connection = formConnection();
    // The returned text is ignored because the failure table already checks it; what counts here
    // is the state the failed connect leaves.
    failure<EDatabaseError>([&] { connection->setConnected(true); });
    // The form had filled Params and DriverName, yet both end up empty: the file's section
    // replaces the settings and is not merged with them, even when it is missing.
    EXPECT_TRUE(connection->Params.lines().empty());
    EXPECT_EQ(connection->DriverName, "");
}

TEST_F(ConnectionTest, ConnectTakesEverythingFromTheFiles)
{
    // Values that differ from the form's: the files' ones take effect.
    std::vector<std::string> section = formSection();
    setEntry(section, "Database", "/files/vantrel.fdb");
    setEntry(section, "User_Name", "CLERK");
    setEntry(section, "ErrorResourceFile", "errors.msg");
    writeConnections(section);

    auto connection = formConnection();
    connection->setConnected(true);

    ASSERT_TRUE(connection->connected());
    EXPECT_EQ(connection->state(), ConnectionState::Open);
    // Compares whole lines in order, so the list must be the file's section unchanged, including
    // entries with empty values.
    EXPECT_EQ(connection->Params.lines(), section);
    EXPECT_EQ(connection->Params.value("Database"), "/files/vantrel.fdb");
    EXPECT_EQ(connection->DriverName, "Interbase");
    EXPECT_EQ(connection->LibraryName, DBXTEST_LIBRARY);
    EXPECT_EQ(connection->GetDriverFunc, "getSQLDriverTEST");
    EXPECT_EQ(connection->VendorLib, "libclient.so");

    const dbxtest::Record& record = dbxtest::record();
    // From here on the values are those the driver received, which shows that the file's settings
    // were passed on and not merely stored in the connection's properties.
    EXPECT_EQ(record.vendorLib, "libclient.so");
    EXPECT_EQ(record.errorResourceFile, "errors.msg");
    EXPECT_EQ(record.database, "/files/vantrel.fdb");
    EXPECT_EQ(record.user, "CLERK");
    EXPECT_EQ(record.password, kPassword);
    EXPECT_EQ(connection->IdentifierQuote(), "\"");
}

TEST_F(ConnectionTest, OptionsArePassedOnlyWhenSet)
{
    // The rows show how values are read. Surrounding blanks are dropped, and a switch is on only
    // for the word true in any letter case: " true " and "tRUE" give True, while "yes", "on" and
    // "1" give False.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> entries;  // over the form's section
        // Compared as a list, so the order counts as well. It is the connection's own order, not
        // the file's: HostName is appended at the end of the section but expected first. An empty
        // ServerCharSet is not passed at all, whereas a missing BlobSize is still passed as -1.
        Options expected;
        // The number the isolation name is turned into: ReadCommited gives 0, RepeatableRead 1 and
        // dirtyread, in lower case, 2. The driver gets the same number as text.
        int isolation;
    } cases[] = {
        {"the form's settings", {},
         {{Option::RoleName, "RoleName"}, {Option::WaitOnLocks, "True"},
          {Option::CommitRetain, "False"}, {Option::Isolation, "0"},
          {Option::SqlDialect, "3"}, {Option::TrimChar, "False"}, {Option::BlobSize, "-1"}},
         0},
        {"every entry",
         {{"HostName", "db.example"},      {"RoleName", "CLERK_ROLE"},
          {"WaitOnLocks", "yes"},          {"CommitRetain", " true "},
          {"AutoCommit", "TRUE"},          {"BlockingMode", "on"},
          {"ServerCharSet", " WIN1252 "},  {"Interbase TransIsolation", "RepeatableRead"},
          {"SQLDialect", " 1 "},           {"OS Authentication", "True"},
          {"Server Port", "3051"},         {"Multiple Transaction", "1"},
          {"Trim Char", "tRUE"},           {"Custom String", "a=b"},
          {"Connection Timeout", "15"},    {"BlobSize", "64"}},
         {{Option::HostName, "db.example"}, {Option::RoleName, "CLERK_ROLE"},
          {Option::WaitOnLocks, "False"},   {Option::CommitRetain, "True"},
          {Option::AutoCommit, "True"},     {Option::BlockingMode, "False"},
          {Option::ServerCharSet, "WIN1252"}, {Option::Isolation, "1"},
          {Option::SqlDialect, "1"},        {Option::OsAuthentication, "True"},
          {Option::ServerPort, "3051"},     {Option::MultipleTransaction, "False"},
          {Option::TrimChar, "True"},       {Option::CustomString, "a=b"},
          {Option::ConnectionTimeout, "15"}, {Option::BlobSize, "64"}},
         1},
        {"nothing optional",
         {{"RoleName", nullptr}, {"WaitOnLocks", nullptr}, {"CommitRetain", nullptr},
          {"SQLDialect", nullptr}, {"Trim Char", nullptr}, {"BlobSize", nullptr},
          {"Interbase TransIsolation", "dirtyread"}},
         {{Option::Isolation, "2"}, {Option::BlobSize, "-1"}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the recorded options, which would otherwise still hold those of the row before.
        dbxtest::reset();
        std::vector<std::string> section = formSection();
        for (const auto& [name, value] : c.entries)
            setEntry(section, name, value);
        writeConnections(section);

        auto connection = formConnection();
        connection->setConnected(true);
        EXPECT_EQ(dbxtest::record().options, c.expected);
        EXPECT_EQ(connection->IsolationSetting(), c.isolation);
    }
}

TEST_F(ConnectionTest, RowsetSize)
{
    const struct {
        const char* value;
        // 20 is the fallback for an absent, empty, non-numeric or zero value. Unlike SQLDialect,
        // an unreadable number here does not make the connect fail; " 7 " is read as 7.
        int size;
    } cases[] = {{nullptr, 20}, {"", 20}, {"50", 50}, {" 7 ", 7}, {"many", 20}, {"0", 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        std::vector<std::string> section = formSection();
        setEntry(section, "RowsetSize", c.value);
        writeConnections(section);
        auto connection = formConnection();
        connection->setConnected(true);
        EXPECT_EQ(connection->rowsetSize(), c.size);
    }
}

#ifndef _WIN32
TEST_F(ConnectionTest, BareLibraryNameIsFoundInTheProgramFolder)
{
    // A name the system's search cannot find, present only beside the program.
    std::filesystem::create_symlink(DBXTEST_LIBRARY, folder.file("libdbxbeside.so"));
    // Only the bare name goes into the drivers file, so the connect can succeed only if the
    // program folder is searched as well.
    std::vector<std::string> drivers = driverSection();
    setEntry(drivers, "LibraryName", "libdbxbeside.so");
    writeDrivers(drivers);

    auto connection = formConnection();
    connection->setConnected(true);
    EXPECT_TRUE(connection->connected());
    // The link leads to the very library the tests use, so its log-in shows up in the record they
    // read. The Windows variant below expects 0 instead.
    EXPECT_EQ(dbxtest::record().connects, 1);
}
#else
TEST_F(ConnectionTest, BareLibraryNameIsFoundInTheProgramFolder)
{
    // Windows loads a copy under another name as a module of its own, with
    // its own record: the one the tests see stays untouched, which shows
    // the copy beside the program answered.
    std::filesystem::copy_file(DBXTEST_LIBRARY, folder.file("dbxbeside.dll"));
    std::vector<std::string> drivers = driverSection();
    setEntry(drivers, "LibraryName", "dbxbeside.dll");
    writeDrivers(drivers);

    auto connection = formConnection();
    connection->setConnected(true);
    EXPECT_TRUE(connection->connected());
    EXPECT_EQ(dbxtest::record().connects, 0);
    connection->setConnected(false);
}
#endif

TEST_F(ConnectionTest, DisconnectReleasesAndTheNextConnectRereadsTheFiles)
{
    auto connection = formConnection();
    RecordingClient client;
    connection->attach(&client);
    connection->setConnected(true);
    // The transaction is left open so that the disconnect meets one still being counted.
    connection->OpenTransaction(0);
    ASSERT_TRUE(connection->TransactionActive());

    connection->setConnected(false);
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(client.closings, 1);
    EXPECT_EQ(dbxtest::record().disconnects, 1);
    EXPECT_EQ(dbxtest::record().liveConnections, 0);
    EXPECT_FALSE(connection->TransactionActive());
    // Disconnecting sends the driver neither a commit nor a rollback. The connection simply stops
    // counting the transaction.
    EXPECT_EQ(dbxtest::record().commits + dbxtest::record().rollbacks, 0);

    // Both files are changed while the connection is closed, so the second connect shows that
    // neither was remembered from the first.
    std::vector<std::string> section = formSection();
    setEntry(section, "Database", "/moved/vantrel.fdb");
    writeConnections(section);
    std::vector<std::string> drivers = driverSection();
    setEntry(drivers, "VendorLib", "libclient2.so");
    writeDrivers(drivers);

    connection->setConnected(true);
    EXPECT_EQ(dbxtest::record().connects, 2);
    EXPECT_EQ(dbxtest::record().database, "/moved/vantrel.fdb");
    EXPECT_EQ(dbxtest::record().vendorLib, "libclient2.so");
    // The client is declared after the connection and is therefore destroyed first. Without
    // detach, the connection's destructor would notify a client that no longer exists.
    connection->detach(&client);
}

TEST_F(ConnectionTest, DestructionDisconnects)
{
    // Declared outside the inner block so that it is still alive when the connection's destructor
    // notifies it.
    RecordingClient client;
    {
        auto connection = formConnection();
        connection->attach(&client);
        connection->setConnected(true);
        EXPECT_EQ(dbxtest::record().liveConnections, 1);
    }
    EXPECT_EQ(client.closings, 1);
    EXPECT_EQ(dbxtest::record().disconnects, 1);
    EXPECT_EQ(dbxtest::record().liveConnections, 0);
    EXPECT_EQ(dbxtest::record().liveDrivers, 0);
}

TEST_F(ConnectionTest, TransactionsAreCounted)
{
    auto connection = formConnection();
    // OpenTransaction opens a closed connection first.
    connection->OpenTransaction(1);
    EXPECT_TRUE(connection->connected());
    EXPECT_TRUE(connection->TransactionActive());
    // The argument of OpenTransaction is the isolation number, and the driver gets it as given.
    EXPECT_EQ(dbxtest::record().lastIsolation, 1);

    // A second transaction is refused without asking the driver, which is why the count of begins
    // further down is 2 although OpenTransaction is called three times.
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->OpenTransaction(0); }),
              "SQLConnection1: A transaction is already active");
    connection->CommitTransaction();
    EXPECT_FALSE(connection->TransactionActive());

    connection->OpenTransaction(0);
    connection->RollbackTransaction();
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_EQ(dbxtest::record().begins, 2);
    EXPECT_EQ(dbxtest::record().commits, 1);
    EXPECT_EQ(dbxtest::record().rollbacks, 1);

    // With nothing active, both ways of ending a transaction raise an error that starts with the
    // component's name, unlike errors that come from the driver.
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->CommitTransaction(); }),
              "SQLConnection1: There is no active transaction");
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->RollbackTransaction(); }),
              "SQLConnection1: There is no active transaction");
}

TEST_F(ConnectionTest, SeveralTransactionsWhenTheDriverAllowsThem)
{
    dbxtest::script().supportsMultipleTransactions = true;
    auto connection = formConnection();
    connection->OpenTransaction(0);
    connection->OpenTransaction(0);
    connection->CommitTransaction();
    // Two were opened and one has ended, so one is still active. The connection has to count them;
    // a simple flag would already be cleared here.
    EXPECT_TRUE(connection->TransactionActive());
    connection->RollbackTransaction();
    EXPECT_FALSE(connection->TransactionActive());
}

TEST_F(ConnectionTest, NotSupportedCountsAsSuccess)
{
    // The driver is asked and answers that it does not support the call. That raises no error, and
    // the count goes up and down as if the call had worked.
    dbxtest::script().beginStatus = dbx::NotSupported;
    dbxtest::script().commitStatus = dbx::NotSupported;
    dbxtest::script().rollbackStatus = dbx::NotSupported;
    auto connection = formConnection();
    connection->OpenTransaction(0);
    EXPECT_TRUE(connection->TransactionActive());
    connection->CommitTransaction();
    EXPECT_FALSE(connection->TransactionActive());
    connection->OpenTransaction(0);
    connection->RollbackTransaction();
    EXPECT_FALSE(connection->TransactionActive());
}

TEST_F(ConnectionTest, WithoutTransactionSupportNothingHappens)
{
    // Here the driver declares beforehand that it has no transactions, so the calls never reach
    // it. A commit without an active transaction then raises no error either.
    dbxtest::script().supportsTransactions = false;
    auto connection = formConnection();
    connection->OpenTransaction(0);
    connection->CommitTransaction();
    connection->RollbackTransaction();
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_EQ(dbxtest::record().begins + dbxtest::record().commits + dbxtest::record().rollbacks, 0);
}

TEST_F(ConnectionTest, RefusedTransactionEndsKeepTheCount)
{
    auto connection = formConnection();
    connection->OpenTransaction(0);
    // Both endings are refused, so the transaction opened above stays counted after each attempt
    // and the caller can still try to end it. The connection stays open as well.
    dbxtest::script().commitStatus = dbx::SqlError;
    dbxtest::script().rollbackStatus = dbx::SqlError;
    dbxtest::script().transactionMessage = "deadlock";
    const std::string expected = "dbExpress Error: [0x0065]: SQL Error\r\nSQL Server Error: deadlock";
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->CommitTransaction(); }), expected);
    EXPECT_TRUE(connection->TransactionActive());
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->RollbackTransaction(); }), expected);
    EXPECT_TRUE(connection->TransactionActive());
    EXPECT_TRUE(connection->connected());

    dbxtest::script().beginStatus = dbx::SqlError;
    // Closing drops the transaction that is still counted. Without this, OpenTransaction would
    // fail with "already active" and never reach the begin that is scripted to fail.
    connection->setConnected(false);
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->OpenTransaction(0); }), expected);
    EXPECT_FALSE(connection->TransactionActive());
    // The text of the failed begin is also kept as the connection's last error.
    EXPECT_EQ(connection->lastErrorText(), expected);
}

TEST_F(ConnectionTest, UnknownStatusFallsBackToTheLastError)
{
    auto connection = formConnection();
    // The driver gives a status with no known text and no message, and there is no earlier error
    // to repeat, so the text names the number itself.
    dbxtest::script().beginStatus = 99;
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->OpenTransaction(0); }),
              "dbExpress Error: Unknown Error Code '99'");

    // This known status with a message replaces the stored last error, which the final step then
    // gets back.
    dbxtest::script().beginStatus = dbx::ConnectionFailed;
    dbxtest::script().transactionMessage = "lock conflict";
    const std::string earlier = "dbExpress Error: [0x0015]: Connection failed\r\n"
                                "SQL Server Error: lock conflict";
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->OpenTransaction(0); }), earlier);

    dbxtest::script().beginStatus = 99;
    // With the message cleared, status 99 again has nothing of its own to report. This time an
    // earlier error is stored, so its text is repeated instead of "Unknown Error Code '99'".
    dbxtest::script().transactionMessage.clear();
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->OpenTransaction(0); }), earlier);
}

TEST_F(ConnectionTest, DroppedAttachmentClosesAndTheNextUseReconnects)
{
    auto connection = formConnection();
    RecordingClient client;
    connection->attach(&client);
    connection->OpenTransaction(0);

    // The driver's attachments are dropped first and the commit then fails. In contrast to a
    // commit that is merely refused, this closes the connection, ends the count and notifies the
    // client once.
    dbxtest::loseAttachments();
    dbxtest::script().commitStatus = dbx::ConnectionFailed;
    dbxtest::script().transactionMessage = "connection shutdown";
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->CommitTransaction(); }),
              "dbExpress Error: [0x0015]: Connection failed\r\nSQL Server Error: connection shutdown");
    EXPECT_FALSE(connection->connected());
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_EQ(client.closings, 1);
    EXPECT_EQ(dbxtest::record().liveConnections, 0);

    // The server is back, and the settings changed meanwhile.
    dbxtest::script().commitStatus = dbx::Success;
    // The file is changed while the connection is closed, so the new database name can reach the
    // driver only if the reconnect reads the settings again.
    std::vector<std::string> section = formSection();
    setEntry(section, "Database", "/restarted/vantrel.fdb");
    writeConnections(section);
    // Asking for the driver's connection is enough to open a closed one. The transaction that was
    // lost is not started again.
    connection->driverConnection();
    EXPECT_TRUE(connection->connected());
    EXPECT_EQ(dbxtest::record().connects, 2);
    EXPECT_EQ(dbxtest::record().database, "/restarted/vantrel.fdb");
    connection->detach(&client);
}

// The first use after the program went idle asks the driver once whether the
// attachment is still there; one lost while idle is reopened without an
// error, with the settings as they are now. Without an idle time in between,
// nothing is asked and a loss is left to the statement to report.
TEST_F(ConnectionTest, AttachmentLostWhileIdleIsReopenedAtTheNextUse)
{
    auto connection = formConnection();
    RecordingClient client;
    connection->attach(&client);
    connection->driverConnection();
    // Repeated on purpose: a second use of an open connection does not ask the driver either, as
    // long as endIdle has not been called.
    connection->driverConnection();
    EXPECT_EQ(dbxtest::record().pings, 0) << "no check within a command";

    // Makes the next use check the attachment once. Of the four calls that follow, the first uses
    // up that check, so the ping count ends at 1.
    connection->endIdle();
    EXPECT_EQ(dbxtest::record().endIdles, 1);
    connection->setConnected(true);
    connection->driverConnection();
    connection->OpenTransaction(0);
    connection->CommitTransaction();
    EXPECT_EQ(dbxtest::record().pings, 1) << "one check per command";
    EXPECT_EQ(client.closings, 0);

    // The server restarts while the program is idle; the settings change.
    connection->endIdle();
    // The loss comes after endIdle and before the next use, so the one pending check finds it.
    dbxtest::loseAttachments();
    std::vector<std::string> section = formSection();
    setEntry(section, "Database", "/restarted/vantrel.fdb");
    writeConnections(section);
    connection->OpenTransaction(0);
    EXPECT_TRUE(connection->connected());
    EXPECT_EQ(dbxtest::record().pings, 2);
    // The failed check closes the connection like any other loss, so clients are told before it is
    // opened again.
    EXPECT_EQ(client.closings, 1);
    EXPECT_EQ(dbxtest::record().connects, 2);
    EXPECT_EQ(dbxtest::record().database, "/restarted/vantrel.fdb");
    // One begin came from the earlier transaction and one from this call. The transaction is
    // started on the new attachment, and the caller sees no error.
    EXPECT_EQ(dbxtest::record().begins, 2);
    connection->CommitTransaction();

    // Lost in the middle of a command: no check, the statement reports it.
    dbxtest::loseAttachments();
    // No endIdle came before this use, so the dead attachment is handed out without a question:
    // pings and connects both stay at 2.
    connection->driverConnection();
    EXPECT_EQ(dbxtest::record().pings, 2);
    EXPECT_EQ(dbxtest::record().connects, 2);

    // Idle while closed: the next use simply connects.
    connection->setConnected(false);
    connection->endIdle();
    connection->driverConnection();
    // There was no attachment to ask about, so the ping count stays at 2 while the log-ins go from
    // 2 to 3.
    EXPECT_EQ(dbxtest::record().pings, 2);
    EXPECT_EQ(dbxtest::record().connects, 3);
    connection->detach(&client);
}

// Notes when the busy pointer starts and stops, by how many log-ins the
// driver had seen then.
class RecordingIndicator : public BusyIndicator {
public:
    void begin() noexcept override { events.push_back("begin after " + connects()); }
    void end() noexcept override { events.push_back("end after " + connects()); }
    // The count is written into the text at the moment of the call, so the list shows both the
    // order of the calls and whether a log-in happened between them.
    std::vector<std::string> events;

private:
    static std::string connects() { return std::to_string(dbxtest::record().connects); }
};

// The busy pointer shows around the whole attempt to connect and is taken
// back whether it succeeds or fails; opening an open connection shows nothing.
TEST_F(ConnectionTest, BusyPointerShowsWhileConnecting)
{
    RecordingIndicator indicator;
    const BusyIndicatorInstallation installed(indicator);
    // The pointer has to start before the log-in and stop after it. The refused log-in further
    // down gives the same pair, because the driver's record counts attempts and not only
    // successes.
    const std::vector<std::string> around = {"begin after 0", "end after 1"};

    auto connection = formConnection();
    connection->setConnected(true);
    connection->driverConnection();
    EXPECT_EQ(indicator.events, around);

    connection->setConnected(false);
    // Sets the log-in count back to 0, so that the same expected pair fits the failing attempt.
    dbxtest::reset();
    indicator.events.clear();
    dbxtest::script().connectStatus = dbx::ConnectionFailed;
    failure<EDatabaseError>([&] { connection->setConnected(true); });
    EXPECT_EQ(indicator.events, around);

    indicator.events.clear();
    // The section now lacks a Database entry, so the settings are rejected before a log-in is
    // tried and the pointer never starts.
    writeConnections({"DriverName=Interbase"});
    failure<EDatabaseError>([&] { connection->setConnected(true); });
    EXPECT_TRUE(indicator.events.empty()) << "refused before connecting";
}

TEST_F(ConnectionTest, StatementErrors)
{
    auto connection = formConnection();
    connection->setConnected(true);
    // A statement keeps its last error in a string of its own, passed by reference.
    // raiseStatementError both reads it as a fallback and stores the new text in it.
    std::string statementLastError;
    const auto raise = [&](dbx::Status status, const std::string& message) {
        return failure<EDatabaseError>(
            [&] { connection->raiseStatementError(status, message, statementLastError); });
    };

    const std::string sqlError = "dbExpress Error: [0x0065]: SQL Error\r\n"
                                 "SQL Server Error: Table unknown\nPAY_MASTERS";
    EXPECT_EQ(raise(dbx::SqlError, "Table unknown\nPAY_MASTERS"), sqlError);
    EXPECT_EQ(statementLastError, sqlError);
    EXPECT_EQ(connection->lastErrorText(), "") << "the statement's own last error only";
    // Status 42 without a message has no text to show, so the statement's previous error is
    // repeated.
    EXPECT_EQ(raise(42, ""), sqlError);
    EXPECT_TRUE(connection->connected());

    // The loss is scripted before the status is raised. The error then closes the connection,
    // while the SQL errors above left it open.
    dbxtest::loseAttachments();
    EXPECT_EQ(raise(dbx::ConnectionFailed, ""), "dbExpress Error: [0x0015]: Connection failed");
    EXPECT_FALSE(connection->connected());
}

TEST(DriverErrorText, Rule)
{
    // A status with a known text shows it, followed by the server's message if there is one;
    // status 18 with only a message shows that message alone. With neither, the earlier error is
    // repeated, and failing that the number is named. A known text wins over an earlier error, as
    // status 64 shows.
    const struct {
        dbx::Status status;
        const char* message;
        const char* lastBefore;
        // The number in brackets cannot be worked out from the status by one formula: 21 appears
        // as 0x0015, its hexadecimal form, but 64 appears as 0x0064. A changed or added row needs
        // its text written out in full.
        const char* expected;
    } cases[] = {
        {21, "unavailable database", "",
         "dbExpress Error: [0x0015]: Connection failed\r\nSQL Server Error: unavailable database"},
        {11, "", "", "dbExpress Error: dbExpress Error [0x000B]: Parameter Not Set"},
        {12, "", "", "dbExpress Error: [0x000C] Invalid Username/Password"},
        {10, "", "", "dbExpress Error: [0x000A]: Result set at EOF"},
        {64, "", "old", "dbExpress Error: [0x0064]: No more data"},
        {18, "server says no", "", "SQL Server Error: server says no"},
        {99, "", "", "dbExpress Error: Unknown Error Code '99'"},
        {99, "", "earlier text", "earlier text"},
        {-3, "", "", "dbExpress Error: Unknown Error Code '-3'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A copy of its own, because the function takes the previous error from it and writes the
        // new one back.
        std::string last = c.lastBefore;
        EXPECT_EQ(driverErrorText(c.status, c.message, last), c.expected);
        // The stored error must match the returned text, since a later status without a text would
        // repeat it.
        EXPECT_EQ(last, c.expected);
    }
}

TEST_F(ConnectionTest, RaiseDriverErrorHasNoComponentName)
{
    auto connection = formConnection();
    // Works on a connection that was never opened. The text lacks the "SQLConnection1: " that
    // starts the connection's own errors, such as the one for a second transaction.
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->RaiseDriverError(dbx::NoTable, ""); }),
              "dbExpress Error: [0x0019]: No table found");
    EXPECT_EQ(connection->lastErrorText(), "dbExpress Error: [0x0019]: No table found");
}

// ---- the transaction guard and the write-back's transaction ----------------

TEST_F(ConnectionTest, TransactionGuardRollsBackUnlessCommittedAndNeverCommitsOnItsOwn)
{
    auto connection = formConnection();
    {
        // Opening the guard also opens the closed connection. Leaving the block without a commit
        // must roll back exactly once.
        TransactionGuard guard(*connection, 0);
        EXPECT_TRUE(connection->TransactionActive());
    }
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_EQ(dbxtest::record().rollbacks, 1);
    EXPECT_EQ(dbxtest::record().commits, 0);

    try {
        TransactionGuard guard(*connection, 0);
        // An exception unrelated to the database leaves the block by unwinding, and the guard's
        // destructor has to roll back in that case too.
        throw std::runtime_error("not a database error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_EQ(dbxtest::record().rollbacks, 2);

    {
        TransactionGuard guard(*connection, 0);
        // After the commit the guard no longer owns a transaction, so its destructor adds no
        // rollback: the count is still 2 from the two blocks above.
        guard.commit();
        EXPECT_FALSE(guard.open());
    }
    EXPECT_EQ(dbxtest::record().commits, 1);
    EXPECT_EQ(dbxtest::record().rollbacks, 2);
    EXPECT_TRUE(connection->connected());
}

TEST_F(ConnectionTest, TransactionGuardWhoseRollbackFailsClosesTheConnection)
{
    auto connection = formConnection();
    {
        TransactionGuard guard(*connection, 0);
        // Set after the guard has begun its transaction, so the refused rollback happens in the
        // destructor. An exception thrown there would end the program; the failure therefore shows
        // as a closed connection.
        dbxtest::script().rollbackStatus = dbx::SqlError;
        dbxtest::script().transactionMessage = "rollback refused";
    }
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_FALSE(connection->connected());
    // Closing the connection is what gets rid of a transaction that could not be rolled back. If
    // it stayed open, the next user would find that transaction still active.
    EXPECT_EQ(dbxtest::record().disconnects, 1);

    // The next use reconnects, without a transaction.
    dbxtest::script().rollbackStatus = dbx::Success;
    connection->driverConnection();
    EXPECT_TRUE(connection->connected());
    EXPECT_FALSE(connection->TransactionActive());
}

// The write-back's own transaction ends on every way out of the apply.
class ApplyTransaction : public ConnectionTest {
public:
    void SetUp() override
    {
        // The base class has to run first: it resets the driver and writes the settings that the
        // first connect reads.
        ConnectionTest::SetUp();
        connection = formConnection();
        // The data set needs the connection's address at construction, and that exists only now,
        // so the member is an optional filled here.
        dataSet.emplace("SQLDataSet1", connection.get());
        dataSet->setCommandText("SELECT * FROM PAY_SUB");
        provider.DataSet = &*dataSet;
    }

    std::vector<ApplyError> apply()
    {
        // Sends the same changed row twice, which gives two UPDATE statements in one apply. That
        // lets the tests see whether the second still runs after the first has failed.
        const std::vector<PacketColumn> columns = {{"ID", FieldType::Integer}, {"AMT", FieldType::Float}};
        // The row holds the old values 1 and 2.0, then the flags saying that only AMT changed,
        // then the new values. The ID has no new value because its flag is false.
        const ChangedRow row{{FieldValue(1), FieldValue(2.0)}, {false, true}, {FieldValue(), FieldValue(3.0)}};
        return provider.applyUpdates(columns, {row, row}, 0);
    }

    // Members are destroyed in reverse order, so the provider and the data set go before the
    // connection they use. Keep the declarations in this order.
    std::unique_ptr<TSQLConnection> connection;
    std::optional<TSQLDataSet> dataSet;
    TDataSetProvider provider{"DataSetProvider1"};
};

TEST_F(ApplyTransaction, WrittenRowsAreCommittedOnce)
{
    EXPECT_TRUE(apply().empty());
    EXPECT_EQ(dbxtest::record().executed.size(), 2u);
    // Only the changed column is set, but the condition tests the old values of both columns. If
    // someone else has changed the row meanwhile, it matches nothing, and the update counts as
    // having found no row.
    EXPECT_EQ(dbxtest::record().executed[0].sql, "UPDATE \"PAY_SUB\" SET \"AMT\" = ? WHERE \"ID\" = ? AND \"AMT\" = ?");
    // Both updates share one transaction, so they are stored together or not at all.
    EXPECT_EQ(dbxtest::record().begins, 1);
    EXPECT_EQ(dbxtest::record().commits, 1);
    EXPECT_EQ(dbxtest::record().rollbacks, 0);
    EXPECT_FALSE(connection->TransactionActive());
}

TEST_F(ApplyTransaction, EndsOnEveryWayOut)
{
    const struct {
        const char* name;
        // Prepares only the driver's script. The apply runs inside check, because one row expects
        // a database error, another a different exception and others a returned list of errors.
        std::function<void()> arrange;
        std::function<void(ApplyTransaction&)> check;  // runs the apply
    } cases[] = {
        {"a commit refused while the connection stays up",
         [] {
             // A refused commit leaves the transaction active, so the apply has to follow it with
             // a rollback before the error reaches the caller.
             dbxtest::script().commitStatus = dbx::SqlError;
             dbxtest::script().transactionMessage = "commit refused";
         },
         [](ApplyTransaction& t) {
             EXPECT_EQ(failure<EDatabaseError>([&] { t.apply(); }),
                       "dbExpress Error: [0x0065]: SQL Error\r\nSQL Server Error: commit refused");
         }},
        {"an exception other than a database error from inside the apply",
         [] { dbxtest::script().executeThrows = true; },
         [](ApplyTransaction& t) { EXPECT_THROW(t.apply(), std::runtime_error); }},
        {"an update that changed two rows",
         [] { dbxtest::script().rowsAffected = {2}; },
         [](ApplyTransaction& t) {
             // A wrong number of changed rows is not thrown but comes back in the list, one entry
             // for the row that failed.
             const auto errors = t.apply();
             ASSERT_EQ(errors.size(), 1u);
             EXPECT_EQ(errors[0].message, "Update affected more than 1 record.");
             EXPECT_EQ(dbxtest::record().executed.size(), 1u) << "nothing runs after the rollback";
         }},
        {"an update that found no row",
         [] { dbxtest::script().rowsAffected = {0}; },
         [](ApplyTransaction& t) {
             const auto errors = t.apply();
             ASSERT_EQ(errors.size(), 1u);
             EXPECT_EQ(errors[0].message, "Record not found or changed by another user");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The connection is kept from row to row; only the script and the counts start afresh.
        // Begins and rollbacks must therefore be exactly 1 for this apply alone.
        dbxtest::reset();
        c.arrange();
        c.check(*this);
        EXPECT_FALSE(connection->TransactionActive());
        EXPECT_EQ(dbxtest::record().begins, 1);
        EXPECT_EQ(dbxtest::record().rollbacks, 1);
        EXPECT_TRUE(connection->connected());
        // A later explicit transaction starts cleanly: none is left behind.
        dbxtest::script() = dbxtest::Script{};
        // If the apply had left its transaction active, this would fail with "A transaction is
        // already active".
        EXPECT_NO_THROW(connection->OpenTransaction(0));
        connection->CommitTransaction();
    }
}

TEST_F(ApplyTransaction, InsideTheCallersTransactionLeavesItToTheCaller)
{
    connection->OpenTransaction(0);
    dbxtest::script().executeThrows = true;
    EXPECT_THROW(apply(), std::runtime_error);
    // The apply joins a transaction that is already active and does not end it, even when an
    // exception passes through. Work the caller did earlier in it is not rolled back behind its
    // back.
    EXPECT_TRUE(connection->TransactionActive());
    EXPECT_EQ(dbxtest::record().rollbacks, 0);
    connection->RollbackTransaction();
}

// ---- what the server's codes mean -------------------------------------------

TEST(DatabaseErrorKinds, TheServersCodesDecide)
{
    using K = DatabaseErrorKind;
    // conflict: the update conflict after a wait (another transaction wrote
    // the row and committed, or held it past the lock timeout), not a
    // no-wait transaction meeting a holder at work.
    const struct {
        // The whole list is searched, so a known code decides even when it is not the first: an
        // unrelated code followed by cancelled still gives Cancelled. An empty list, or one with
        // no known code, gives Other.
        std::vector<int64_t> codes;
        K kind;
        // updateConflict makes this true alone or together with deadlock, but not together with
        // lockConflict. The kind is LockConflict in all three cases, so the kind alone cannot tell
        // them apart.
        bool conflict;
    } cases[] = {
        {{}, K::Other, false},
        {{335544569 /* dsql error */, 335544580 /* table unknown */}, K::Other, false},
        {{dbx::gds::lockConflict, dbx::gds::updateConflict, 335544878}, K::LockConflict, false},
        {{dbx::gds::updateConflict}, K::LockConflict, true},
        // As the server reports a commit under the wait and a wait timed out alike.
        {{dbx::gds::deadlock, dbx::gds::updateConflict, 335544878, 335544842}, K::LockConflict, true},
        {{dbx::gds::deadlock}, K::LockConflict, false},
        {{dbx::gds::lockTimeout}, K::LockConflict, false},
        {{dbx::gds::networkError, 335544727}, K::LostConnection, false},
        {{dbx::gds::netReadError}, K::LostConnection, false},
        {{dbx::gds::lostDbConnection}, K::LostConnection, false},
        {{dbx::gds::attachmentShutdown}, K::LostConnection, false},
        {{dbx::gds::shutdown}, K::LostConnection, false},
        {{dbx::gds::cancelled}, K::Cancelled, false},
        {{335544569, dbx::gds::cancelled}, K::Cancelled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        // The second member is the same -901 in every row, so only the list of codes can make the
        // results differ.
        EXPECT_EQ(databaseErrorKind({c.codes, -901}), c.kind);
        EXPECT_EQ(isUpdateConflict({c.codes, -901}), c.conflict);
    }
}

TEST_F(ConnectionTest, ErrorsCarryTheKindOfTheServersCodesAndKeepTheirText)
{
    auto connection = formConnection();
    connection->OpenTransaction(0);
    dbxtest::script().commitStatus = dbx::SqlError;
    dbxtest::script().transactionMessage = "lock conflict on no wait transaction";
    dbxtest::script().transactionCodes = {dbx::gds::lockConflict, dbx::gds::updateConflict};
    // Written as try and catch because the test needs the error object's kind, while the failure
    // helper used elsewhere gives only its text.
    try {
        connection->CommitTransaction();
        // Without this line, a commit that raised nothing would skip the catch block and its
        // checks, and the test would go on unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.message(), "dbExpress Error: [0x0065]: SQL Error\r\n"
                                   "SQL Server Error: lock conflict on no wait transaction");
        EXPECT_EQ(error.errorKind(), DatabaseErrorKind::LockConflict);
        EXPECT_STREQ(error.kindName(), "EDatabaseError");
    }
    // A lock conflict leaves the connection open and the transaction active, so the second commit
    // below still has something to commit.
    EXPECT_TRUE(connection->connected());

    // A lost connection by its code closes the connection, even when the
    // driver has not flagged the attachment.
    dbxtest::script().transactionMessage = "Error reading data from the connection.";
    // The status is still SqlError and no attachment was dropped, so only these codes can make the
    // connection close.
    dbxtest::script().transactionCodes = {dbx::gds::networkError, dbx::gds::netReadError};
    try {
        connection->CommitTransaction();
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.errorKind(), DatabaseErrorKind::LostConnection);
    }
    EXPECT_FALSE(connection->connected());
}

TEST_F(ConnectionTest, WhyTheDriverLibraryFailedToLoadGoesToStandardError)
{
    // The library is given with its full path, so the error text and the system's own reason both
    // name exactly this file.
    writeDrivers({"LibraryName=" + folder.file("libdbxnothere.so"), "GetDriverFunc=getSQLDriverTEST",
                  "VendorLib=libclient.so"});
    auto connection = formConnection();
    // Capturing starts just before the connect and ends right after it, so only output from the
    // failed load is checked.
    testing::internal::CaptureStderr();
    const std::string message = failure<EDatabaseError>([&] { connection->setConnected(true); });
    const std::string standardError = testing::internal::GetCapturedStderr();
    // The exception carries the short text alone. The system's reason goes to standard error and
    // must not change what the user is shown.
    EXPECT_EQ(message, "Unable to Load " + folder.file("libdbxnothere.so"));
    // The system's own reason follows the file's name.
    const std::string named = "Unable to Load " + folder.file("libdbxnothere.so") + ": ";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the file's name and a colon.
    ASSERT_EQ(standardError.rfind(named, 0), 0u) << standardError;
    // An empty reason would put the line end exactly at named.size(). A later position means there
    // is at least one character of text in between.
    EXPECT_GT(standardError.find_first_of("\r\n", named.size()), named.size()) << "no reason given";
#ifndef _WIN32
    EXPECT_NE(standardError.find("libdbxnothere.so: cannot open shared object file"), std::string::npos)
        << standardError;
#endif
}

TEST_F(ConnectionTest, EndItemReachesTheDriverOnlyWhenOpen)
{
    auto connection = formConnection();
    // On a closed connection this does nothing: it does not open the connection, as
    // OpenTransaction would, and it raises no error.
    connection->endItem();
    EXPECT_EQ(dbxtest::record().endItems, 0);
    connection->setConnected(true);
    connection->endItem();
    EXPECT_EQ(dbxtest::record().endItems, 1);
    // Ending an item is only passed on to the driver; it neither commits nor rolls back.
    EXPECT_EQ(dbxtest::record().commits + dbxtest::record().rollbacks, 0);
}

} // namespace
