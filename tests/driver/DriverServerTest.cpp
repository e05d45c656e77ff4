// The driver library through a Firebird server on the loopback interface.

#include "DriverTestSupport.h"

#include "support/TestDatabase.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

namespace tallyfix::drivertest {
namespace {

using test::PrivateServer;
using test::TestDatabase;

// Runs the driver against a server over TCP and checks what only a remote attachment can show: a
// refused login, work seen from a second attachment, and a server that restarts under an open
// connection. Every test starts by requiring the test server and makes its own database. The tests
// that restart use a PrivateServer and reach the database through the path it gives. A refused
// login must not count as a lost connection, while a restart must.
TEST(DriverServerTest, WrongPasswordIsRefusedWithTheServersMessage)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database;
    std::unique_ptr<IConnection> connection;
    ASSERT_EQ(driver().newConnection(connection), Success);
    EXPECT_EQ(connection->connect(database.serverPath(), "SYSDBA", "not-" + test::testPassword()),
              ConnectionFailed);
    EXPECT_NE(connection->lastError().find("user name and password"), std::string::npos)
        << connection->lastError();
    EXPECT_FALSE(connection->connectionLost());

    // The same connection object is used again: the refused attempt must leave it able to connect.
    ASSERT_EQ(connection->connect(database.serverPath(), "SYSDBA", test::testPassword()), Success)
        << connection->lastError();
    const Result result = query(*connection,
                                "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    ASSERT_EQ(result.rows.size(), 1u);
    // The protocol reads like TCPv4 or TCPv6, so only the first three characters are compared.
    EXPECT_EQ(result.rows[0][0].text.substr(0, 3), "TCP");
}

// The reader is a separate attachment and sees committed work only, so each step's result shows
// that the statement was committed by the time execute returned. The steps build on one another:
// 10, then 10 * 3 = 30, then no row.
TEST(DriverServerTest, StatementRunOutsideATransactionIsVisibleToOthersWhenItReturns)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database;
    auto writer = connect(database.serverPath());
    auto reader = connect(database.serverPath());
    const std::string advance = "SELECT COUNT(*), CAST(SUM(ADVPAY) AS INTEGER) FROM PROVIDER "
                                "WHERE PROVIDER_ID = 'P1'";
    const struct {
        const char* statement;
        int64_t rows;
        int64_t advance;
    } steps[] = {
        {"INSERT INTO PROVIDER (PROVIDER_ID, ADVPAY) VALUES ('P1', 10)", 1, 10},
        {"UPDATE PROVIDER SET ADVPAY = ADVPAY * 3 WHERE PROVIDER_ID = 'P1'", 1, 30},
        {"DELETE FROM PROVIDER WHERE PROVIDER_ID = 'P1'", 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.statement);
        execute(*writer, step.statement);
        const Result seen = query(*reader, advance);
        ASSERT_EQ(seen.rows.size(), 1u);
        EXPECT_EQ(seen.rows[0][0].integer, step.rows);
        // SUM over no rows is NULL, so after the DELETE there is no advance to compare.
        if (step.rows > 0) {
            EXPECT_EQ(seen.rows[0][1].integer, step.advance);
        }
    }
}

// The round trip that checks an attachment: answered while the server runs;
// after a restart it fails and marks the attachment lost, before any
// statement has tried it.
TEST(DriverServerTest, PingFindsAnAttachmentTheRestartedServerDropped)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database;
    PrivateServer server;
    auto connection = connect(server.databasePath(database.path()));
    EXPECT_EQ(connection->ping(), Success) << connection->lastError();
    EXPECT_FALSE(connection->connectionLost());

    server.restart();
    EXPECT_NE(connection->ping(), Success);
    EXPECT_FALSE(connection->lastError().empty());
    EXPECT_TRUE(connection->connectionLost());
}

// The first insert is committed before the restart and the second is tried on the dead attachment,
// so only "first" and "third" may be in the table at the end.
TEST(DriverServerTest, RestartedServerLosesTheConnectionAndANewOneWorks)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database;
    PrivateServer server;
    const std::string where = server.databasePath(database.path());
    const std::string insert = "INSERT INTO PROVIDER (PROVIDER_ID) VALUES (?)";

    auto connection = connect(where);
    execute(*connection, insert, {text("first")});
    EXPECT_FALSE(connection->connectionLost());

    server.restart();

    std::unique_ptr<ICommand> command;
    // The loss may show when the command is made, prepared or executed. status keeps the result of
    // the last of these steps reached, so the test does not depend on which one notices it.
    Status status = connection->newCommand(command);
    if (status == Success) {
        status = command->prepare(insert, 20);
        if (status == Success && command->bind({text("second")}) == Success) {
            int64_t rows = 0;
            status = command->execute(rows);
        }
    }
    EXPECT_NE(status, Success);
    EXPECT_TRUE(connection->connectionLost());
    // The command goes before its connection is closed. Disconnecting must succeed even though the
    // server has already dropped the attachment.
    command.reset();
    EXPECT_EQ(connection->disconnect(), Success);

    auto fresh = connect(where);
    execute(*fresh, insert, {text("third")});
    const Result rows = query(*fresh, "SELECT PROVIDER_ID FROM PROVIDER ORDER BY PROVIDER_ID");
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0][0].text, "first");
    EXPECT_EQ(rows.rows[1][0].text, "third");
}

} // namespace
} // namespace tallyfix::drivertest
