#pragma once
// A fresh Firebird database for one test, and the settings files that point
// the program at it through the real driver library.
//
// The database is created by the embedded engine (isql-fb) in a new
// temporary folder, from db/schema.sql (SQL dialect 3, default character set
// NONE), and everything is removed when the object goes. The same file can
// be reached through the test server as serverPath(); never use it embedded
// and through the server at the same time.

#include <string>

namespace tallyfix::test {

// SYSDBA's password for the test databases and the test server:
// TALLYFIX_TEST_PASSWORD, or "masterkey".
std::string testPassword();

// The embedded engine's lock folder that isql-fb must be given so that it can
// open a database as this account: the one the driver would choose
// (/tmp/firebird-<uid>, made with mode 0700) when FIREBIRD_LOCK is not set
// and Firebird's default /tmp/firebird is not writable here; empty when the
// engine's own choice will do.
std::string isqlLockFolder();

// The folder holding the program, the driver library and dbxdrivers.ini.
std::string binDir();
// The driver library, by absolute path.
std::string driverLibraryPath();

class TestDatabase {
public:
    // Creates the database and runs `extraSql` (fixture data) on it.
    explicit TestDatabase(const std::string& extraSql = {});
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // The temporary folder, removed with everything in it at the end.
    const std::string& folder() const { return folder_; }
    // The database file (absolute): the "Database" value for embedded access.
    const std::string& path() const { return path_; }
    // The "Database" value reaching this file through the test server,
    // "127.0.0.1/PORT:/abs/path"; empty when no server runs.
    std::string serverPath() const;

    // Runs an SQL script on the database with isql-fb (embedded), committing
    // at the end. Throws std::runtime_error with isql's output on failure.
    void runSql(const std::string& sqlScript) const;
    // The same, through the test server.
    void runSqlOnServer(const std::string& sqlScript) const;

    // Writes dbxconnections.ini (section [Vantrel]: DriverName=Interbase,
    // Database, User_Name=SYSDBA, Password, then `extraConnectionLines`) and
    // dbxdrivers.ini (section [Interbase] naming the real driver library by
    // absolute path) into `folder`.
    static void writeSettings(const std::string& folder, const std::string& databaseValue,
                              const std::string& extraConnectionLines = {});

private:
    void runIsql(const std::string& database, const std::string& sqlScript, bool throughServer) const;

    std::string folder_;
    std::string path_;
    mutable int scripts_ = 0;
};

} // namespace tallyfix::test
