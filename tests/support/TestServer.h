#pragma once
// The loopback Firebird server of the tests.
//
// scripts/test starts one server for the whole run and gives its address as
// TALLYFIX_TEST_SERVER ("127.0.0.1/PORT"). Tests that stop or restart a
// server start a PrivateServer of their own, so that the others keep theirs.

#include <gtest/gtest.h>

#include <string>

namespace tallyfix::test {

// "127.0.0.1/PORT" of the test server, or empty when none runs.
std::string serverAddress();

// Skips the current test when no test server runs.
#define TALLYFIX_REQUIRE_TEST_SERVER()                                                     \
    do {                                                                                   \
        if (::tallyfix::test::serverAddress().empty())                                     \
            GTEST_SKIP() << "No Firebird test server (TALLYFIX_TEST_SERVER is not set); "  \
                            "scripts/test starts one.";                                    \
    } while (false)

// A server of one's own, started by scripts/fbserver on a free loopback port
// in a temporary folder, stopped and removed at the end.
class PrivateServer {
public:
    PrivateServer();  // throws std::runtime_error when it cannot start
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // "127.0.0.1/PORT".
    std::string address() const { return address_; }
    // The "Database" value for `path` on this server.
    std::string databasePath(const std::string& path) const { return address_ + ":" + path; }
    // Stops the server and starts it again on the same port: every
    // attachment it had is gone.
    void restart();
    // The server's process id, for tests that kill it outright.
    int processId() const;

private:
    void script(const std::string& command);

    std::string folder_;
    std::string address_;
};

} // namespace tallyfix::test
