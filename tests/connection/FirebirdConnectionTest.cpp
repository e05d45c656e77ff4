// The connection over the real Firebird driver: embedded connects on a fresh
// database, the failures only a real client gives, an attachment the server
// drops, and (when the test script runs one) a Firebird server on loopback.

#include "TestFolder.h"

#include "data/Exception.h"
#include "support/Failure.h"
#include "data/SQLConnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tallyfix;
using tallyfix::test::failure;

namespace {

// A fresh database with the program's tables, made by isql-fb on the embedded engine.
void createDatabase(const std::string& folder, const std::string& path)
{
    const std::string script = folder + "/create.sql";
    {
        // The stream has its own block so that the script is flushed and closed before isql-fb
        // opens it by name.
        std::ofstream out(script);
        out << "CREATE DATABASE '" << path << "' USER 'SYSDBA' PAGE_SIZE 8192"
            << " DEFAULT CHARACTER SET NONE;\nCOMMIT;\n";
    }
    // Both runs redirect with a single >, so the second overwrites the log of the first. As the
    // second starts only if the first succeeded, a failed set-up leaves the log of the step that
    // failed.
    const std::string quiet = " >" + folder + "/isql.log 2>&1";
    // As SYSDBA, the database's owner: the embedded engine takes root for
    // SYSDBA, but any other account by its own name, which may not create tables.
    const std::string create = "ISC_USER=SYSDBA isql-fb -q -b -i '" + script + "'" + quiet;
    // TALLYFIX_SCHEMA_SQL has to be a string literal, since it is joined to the quoted text on
    // either side at compile time.
    const std::string schema =
        "ISC_USER=SYSDBA isql-fb -q -b '" + path + "' -i '" TALLYFIX_SCHEMA_SQL "'" + quiet;
    // The -b switch makes isql-fb stop at the first SQL error with a non-zero exit status, which
    // is what this test relies on. The || keeps the schema from being run against a database that
    // was not created.
    if (std::system(create.c_str()) != 0 || std::system(schema.c_str()) != 0)
        throw std::runtime_error("isql-fb could not create " + path);
}

// Only an unset variable gives the fallback, which is Firebird's customary SYSDBA password; a
// variable set to nothing yields an empty password.
std::string testPassword()
{
    const char* password = std::getenv("TALLYFIX_TEST_PASSWORD");
    return password ? password : "masterkey";
}

// The folder and its database are made once per suite and shared by its tests, while the two ini
// files are rewritten before each test. A test that changes rows must therefore undo that itself,
// but one that writes bad settings need not.
class FirebirdConnection : public testing::Test {
protected:
    // The derived server fixture inherits this, so GoogleTest runs it once for each of the two
    // suites, and each starts with its own folder and database.
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TestFolder>();
        createDatabase(s_folder->path(), database());
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    // Valid only between suite set-up and tear-down, because it dereferences s_folder.
    static std::string database() { return s_folder->file("tallyfix.fdb"); }

    void SetUp() override
    {
        writeDrivers("libfbclient.so.2");
        writeConnections(database(), testPassword());
    }

    // The tests call this before formConnection(), so that the new connection finds the driver
    // settings in place. TALLYFIX_DBXFB_LIBRARY must be a string literal to join its neighbours.
    void writeDrivers(const std::string& vendorLib) const
    {
        s_folder->write("dbxdrivers.ini", "[Interbase]\nLibraryName=" TALLYFIX_DBXFB_LIBRARY
                                          "\nGetDriverFunc=getSQLDriverINTERBASE\nVendorLib="
                                              + vendorLib + "\n");
    }

    // extraLines lands at the end of the file, inside the only section, so each entry needs its
    // own newline, as in "Server Port=3051\n".
    void writeConnections(const std::string& databaseValue, const std::string& password,
                          const std::string& extraLines = {}) const
    {
        s_folder->write("dbxconnections.ini",
                        "[Vantrel]\nDriverName=Interbase\nDatabase=" + databaseValue
                            + "\nRoleName=RoleName\nUser_Name=SYSDBA\nPassword=" + password
                            + "\nServerCharSet=\nSQLDialect=3\nBlobSize=-1\nCommitRetain=False\n"
                              "WaitOnLocks=True\nErrorResourceFile=\nLocaleCode=0000\n"
                              "Interbase TransIsolation=ReadCommited\nTrim Char=False\n"
                            + extraLines);
    }

    // The names must match what the two writers put in the ini files: section Vantrel and driver
    // Interbase. The connection comes back unopened; a test either calls setConnected(true) or
    // lets its first statement open it.
    static std::unique_ptr<TSQLConnection> formConnection()
    {
        auto connection = std::make_unique<TSQLConnection>("SQLConnection1", s_folder->path());
        connection->ConnectionName = "Vantrel";
        connection->DriverName = "Interbase";
        return connection;
    }

    // Runs one statement as the program's statements do: a failure goes
    // through the connection's statement error rule.
    static int64_t run(TSQLConnection& connection, const std::string& sql, bool query = false)
    {
        std::string lastError;
        std::unique_ptr<dbx::ICommand> command;
        // Asking for the driver connection also opens a closed one; several tests call scalar() on
        // a fresh or dropped connection and depend on this.
        dbx::IConnection& driver = connection.driverConnection();
        dbx::Status status = driver.newCommand(command);
        // There is no command to ask yet, so the error text comes from the driver connection;
        // every later failure takes it from the command.
        if (status != dbx::Success)
            connection.raiseStatementError(status, driver.lastError(), lastError);
        const auto check = [&](dbx::Status s) {
            if (s != dbx::Success)
                connection.raiseStatementError(s, command->lastError(), lastError);
        };
        check(command->prepare(sql, connection.rowsetSize()));
        if (!query) {
            // The affected row count is the result here: a single-row INSERT returns 1.
            int64_t rows = 0;
            check(command->execute(rows));
            return rows;
        }
        // Declared after the command, so it is destroyed before the command that opened it.
        std::unique_ptr<dbx::ICursor> cursor;
        check(command->open(cursor));
        // Starting at true means that a next() which leaves the flag alone counts as no row, and
        // value() is not read.
        bool atEnd = true;
        if (cursor->next(atEnd) != dbx::Success || atEnd)
            throw std::runtime_error("no row from: " + sql);
        // Only the first column of the first row is read, as an integer, which suits the COUNT(*)
        // queries used here.
        return cursor->value(0).integer;
    }

    static int64_t scalar(TSQLConnection& connection, const std::string& sql)
    {
        return run(connection, sql, true);
    }


    static std::unique_ptr<TestFolder> s_folder;
};

std::unique_ptr<TestFolder> FirebirdConnection::s_folder;

TEST_F(FirebirdConnection, EmbeddedConnectAndTransactions)
{
    auto connection = formConnection();
    connection->setConnected(true);
    ASSERT_TRUE(connection->connected());
    EXPECT_EQ(connection->IdentifierQuote(), "\"");
    // The settings' "ReadCommited" comes out as 0, the value then handed to OpenTransaction.
    EXPECT_EQ(connection->IsolationSetting(), 0);
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM PROVIDER"), 0);

    connection->OpenTransaction(connection->IsolationSetting());
    EXPECT_TRUE(connection->TransactionActive());
    EXPECT_EQ(run(*connection, "INSERT INTO PROVIDER (PROVIDER_ID) VALUES ('GONE')"), 1);
    // The refused second call must leave the first transaction open, since the rollback below
    // still has to undo the insert.
    EXPECT_EQ(failure<EDatabaseError>([&] { connection->OpenTransaction(0); }),
              "SQLConnection1: A transaction is already active");
    connection->RollbackTransaction();
    EXPECT_FALSE(connection->TransactionActive());
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM PROVIDER WHERE PROVIDER_ID = 'GONE'"), 0);

    // Outside a transaction a statement is committed as it returns.
    auto other = formConnection();
    EXPECT_EQ(run(*connection, "INSERT INTO PROVIDER (PROVIDER_ID) VALUES ('KEPT')"), 1);
    // The second connection has its own attachment and cannot see uncommitted rows, so a count of
    // 1 proves the insert was committed.
    EXPECT_EQ(scalar(*other, "SELECT COUNT(*) FROM PROVIDER WHERE PROVIDER_ID = 'KEPT'"), 1);
    // Leaves PROVIDER empty again for whatever else runs on the shared database.
    run(*connection, "DELETE FROM PROVIDER WHERE PROVIDER_ID = 'KEPT'");

    connection->setConnected(false);
    EXPECT_FALSE(connection->connected());
    connection->setConnected(true);
    EXPECT_TRUE(connection->connected());
}

TEST_F(FirebirdConnection, WhyTheClientLibraryFailedToLoadGoesToStandardError)
{
    writeDrivers("libnothere.so");
    auto connection = formConnection();
    // Capturing has to start before the connect attempt, as the loader's reason is written during
    // it; the exception carries only the short message.
    testing::internal::CaptureStderr();
    const std::string message = failure<EDatabaseError>([&] { connection->setConnected(true); });
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "Unable to Load libnothere.so");
    EXPECT_NE(standardError.find("libnothere.so: cannot open shared object file"), std::string::npos)
        << standardError;
}

TEST_F(FirebirdConnection, FailuresOfTheRealClient)
{
    const std::string missing = s_folder->file("nothere.fdb");
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {"client library not loadable",
         [this] { writeDrivers("libnothere.so"); },
         [](const std::string& message) { EXPECT_EQ(message, "Unable to Load libnothere.so"); }},
        {"database file missing",
         [&] { writeConnections(missing, testPassword()); },
         [&](const std::string& message) {
             const std::string fixed = "dbExpress Error: [0x0015]: Connection failed\r\n"
                                       "SQL Server Error: ";
             // Only the fixed prefix is compared exactly, as the rest is the client's own wording.
             // A message shorter than the prefix simply compares unequal.
             EXPECT_EQ(message.substr(0, fixed.size()), fixed);
             EXPECT_NE(message.find(missing), std::string::npos) << message;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores both ini files. Without it the second case would still have the first one's
        // missing library and never get as far as the database file.
        SetUp();
        c.arrange();
        auto connection = formConnection();
        c.check(failure<EDatabaseError>([&] { connection->setConnected(true); }));
        EXPECT_FALSE(connection->connected());
        EXPECT_EQ(connection->state(), ConnectionState::Closed);
    }
}

TEST_F(FirebirdConnection, DroppedAttachmentReconnectsOnNextUse)
{
    auto connection = formConnection();
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM RDB$DATABASE"), 1);
    // The open transaction gives the commit below something to do on the attachment that has been
    // ended by then.
    connection->OpenTransaction(0);

    // Another user, as SYSDBA, ends every attachment but its own.
    auto administrator = formConnection();
    // In Firebird, deleting a row of MON$ATTACHMENTS ends that attachment. CURRENT_CONNECTION is
    // spared so that the statement itself can finish.
    run(*administrator,
        "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");

    const std::string message = failure<EDatabaseError>([&] { connection->CommitTransaction(); });
    EXPECT_NE(message.find("SQL Server Error: "), std::string::npos) << message;
    // The failed commit must clear both the connected and the transaction state; otherwise the
    // next statement would go to the dead attachment.
    EXPECT_FALSE(connection->connected());
    EXPECT_FALSE(connection->TransactionActive());

    // No setConnected(true) comes first: the statement itself has to reconnect.
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM RDB$DATABASE"), 1);
    EXPECT_TRUE(connection->connected());
}

// TALLYFIX_TEST_SERVER: "127.0.0.1/PORT" of the server the test script runs.
class FirebirdServerConnection : public FirebirdConnection {
protected:
    void SetUp() override
    {
        const char* server = std::getenv("TALLYFIX_TEST_SERVER");
        // GTEST_SKIP returns from SetUp and the test body is not run. An empty variable counts as
        // unset.
        if (!server || !*server)
            GTEST_SKIP() << "TALLYFIX_TEST_SERVER is not set";
        FirebirdConnection::SetUp();
        // With "HOST/3051" this gives "HOST/3051:" followed by the database path, then host "HOST"
        // and port "3051". The value must contain the slash that separates them.
        m_remote = std::string(server) + ":" + database();
        const std::string address(server);
        m_host = address.substr(0, address.find('/'));
        m_port = address.substr(address.find('/') + 1);
    }

    // A loopback port nothing listens on: one the system just handed out
    // and took back.
    static std::string unusedPort()
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so the port is 0, which asks the system to choose a free one;
        // getsockname then writes the chosen port back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no free loopback port");
        ::close(probe);
        // The port is stored in network byte order and must be converted before it is printed.
        return std::to_string(ntohs(address.sin_port));
    }

    std::string m_remote;
    std::string m_host;
    std::string m_port;
};

// "Server Port" and "HostName" reach the client's connection string: a port
// the server does not listen on fails, the server's own port connects, and a
// port written in "Database" itself wins over the setting.
TEST_F(FirebirdServerConnection, ServerPortAndHostNameCompleteTheDatabase)
{
    const std::string wrongPort = unusedPort();
    // MON$REMOTE_PROTOCOL is null for an embedded attachment, so the count is 1 only when the
    // connection went through the server; opening the file directly would give 0.
    const std::string viaServer = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = "
                                  "CURRENT_CONNECTION AND MON$REMOTE_PROTOCOL IS NOT NULL";
    const struct {
        const char* what;
        std::string database;
        std::string extraLines;
        const char* failurePart;  // null: connects through the server
    } cases[] = {
        {"host in Database, the server's port", m_host + ":" + database(),
         "Server Port=" + m_port + "\n", nullptr},
        {"HostName, the server's port", database(),
         "HostName=" + m_host + "\nServer Port=" + m_port + "\n", nullptr},
        {"port in Database wins", m_remote, "Server Port=" + wrongPort + "\n", nullptr},
        {"host in Database, a port nobody listens on", m_host + ":" + database(),
         "Server Port=" + wrongPort + "\n", "Unable to complete network request"},
        {"HostName, a port nobody listens on", database(),
         "HostName=" + m_host + "\nServer Port=" + wrongPort + "\n",
         "Unable to complete network request"},
        {"port that is no number", m_host + ":" + database(), "Server Port=30x1\n",
         "Invalid Server Port '30x1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the connection settings differ between cases, so the driver file from SetUp stays
        // as it is.
        writeConnections(c.database, testPassword(), c.extraLines);
        auto connection = formConnection();
        if (!c.failurePart) {
            connection->setConnected(true);
            EXPECT_EQ(scalar(*connection, viaServer), 1);
            continue;
        }
        const std::string message = failure<EDatabaseError>([&] { connection->setConnected(true); });
        EXPECT_NE(message.find(c.failurePart), std::string::npos) << message;
        EXPECT_FALSE(connection->connected());
    }
}

TEST_F(FirebirdServerConnection, LogsInWithThePasswordOfTheSettings)
{
    writeConnections(m_remote, testPassword());
    auto connection = formConnection();
    connection->setConnected(true);
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM RDB$DATABASE"), 1);

    // Built from the right password so that it can never equal it: "masterkey" becomes
    // "not-masterkey-x7". It is also distinctive enough to search for in the message.
    const std::string wrong = "not-" + testPassword() + "-x7";
    writeConnections(m_remote, wrong);
    auto refused = formConnection();
    const std::string message = failure<EDatabaseError>([&] { refused->setConnected(true); });
    const std::string fixed = "dbExpress Error: [0x0015]: Connection failed\r\nSQL Server Error: ";
    EXPECT_EQ(message.substr(0, fixed.size()), fixed);
    EXPECT_NE(message.find("password"), std::string::npos) << message;
    // The error may speak of a password but must not repeat the one that was tried.
    EXPECT_EQ(message.find(wrong), std::string::npos);
    EXPECT_FALSE(refused->connected());
}

} // namespace
