// Two operators, each with the program in a process of its own, on one server
// database: both end, done or with a clear error (a lock conflict in the
// database's words), never hung, and the database ends as one serial run
// leaves it.

#include "Reliability.h"

#include "data/SQLDataSet.h"
#include "support/Process.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tallyfix::test {
namespace {

constexpr int kSuppliers = 12;

std::string operatorProgram() { return binDir() + "/tallyfix_operator"; }

// A folder with settings files of its own (and its own query file).
struct OperatorFolder {
    explicit OperatorFolder(const std::string& databaseValue) : path(makeTempFolder("tallyfix-operator"))
    {
        TestDatabase::writeSettings(path, databaseValue);
    }
    ~OperatorFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string log(const std::string& name) const { return path + "/" + name + ".log"; }
    std::string path;
};

std::vector<std::string> supplierCommands(bool ascending)
{
    std::vector<std::string> commands;
    for (int s = 1; s <= kSuppliers; ++s) {
        char code[16];
        std::snprintf(code, sizeof code, "S%03d", ascending ? s : kSuppliers + 1 - s);
        commands.push_back(std::string("supplier=") + code);
    }
    return commands;
}

std::vector<std::string> argv(const OperatorFolder& folder, std::vector<std::string> commands)
{
    commands.insert(commands.begin(), {operatorProgram(), folder.path});
    return commands;
}

// The words an operator may stop with when the other one holds a row: the
// server's lock conflict, or the write-back finding its line changed.
bool clearConflict(const std::string& log)
{
    if (log.find("error ") == std::string::npos)
        return false;
    for (const char* words : {"update conflicts with concurrent update", "deadlock", "lock conflict",
                              "Record not found or changed by another user"})
        if (log.find(words) != std::string::npos)
            return true;
    return false;
}

TEST(TwoOperators, AutoAndSupplierRunsAtOnceEndLikeOneSerialRun)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    const std::string data = demoData(150, kSuppliers);
    TestDatabase shared(data);
    TestDatabase serial(data);

    // Both start with "Auto" on the same bills, then walk the suppliers in
    // opposite orders.
    std::vector<std::string> first{"auto"};
    std::vector<std::string> second{"auto"};
    for (const auto& command : supplierCommands(true))
        first.push_back(command);
    for (const auto& command : supplierCommands(false))
        second.push_back(command);

    // The same commands, one operator after the other, on the copy.
    OperatorFolder alone(serial.path());
    std::vector<std::string> both = first;
    both.insert(both.end(), second.begin(), second.end());
    ChildProcess serialRun(argv(alone, both), alone.log("serial"));
    ASSERT_EQ(serialRun.waitForExit(std::chrono::seconds(300)), 0) << readTextFile(alone.log("serial"));

    // Both at once on the server.
    OperatorFolder a(shared.serverPath());
    OperatorFolder b(shared.serverPath());
    ChildProcess runA(argv(a, first), a.log("run"));
    ChildProcess runB(argv(b, second), b.log("run"));
    const int exitA = runA.waitForExit(std::chrono::seconds(300));
    const int exitB = runB.waitForExit(std::chrono::seconds(300));

    int conflicts = 0;
    for (const auto& [code, folder, commands] :
         {std::tuple{exitA, &a, &first}, std::tuple{exitB, &b, &second}}) {
        const std::string log = readTextFile(folder->log("run"));
        ASSERT_NE(code, -2) << "an operator hung:\n" << log;
        ASSERT_TRUE(code == 0 || code == 3) << code << "\n" << log;
        if (code == 3) {
            EXPECT_TRUE(clearConflict(log)) << log;
            ++conflicts;
            // The operator reads the box and runs the commands again.
            ChildProcess again(argv(*folder, *commands), folder->log("again"));
            EXPECT_EQ(again.waitForExit(std::chrono::seconds(300)), 0) << readTextFile(folder->log("again"));
        }
    }
    RecordProperty("operators stopped by a conflict", conflicts);

    const auto left = differences(snapshot(*openConnection(alone.path)), snapshot(*openConnection(a.path)));
    EXPECT_TRUE(left.empty()) << left.size() << " rows differ, first: " << left.front();
}

// A line held by another user's open transaction: the operator waits for it
// (the settings wait on locks), and when that transaction commits the command
// stops with the server's own words instead of waiting for ever.
TEST(TwoOperators, ALockHeldByAnotherTransactionEndsInTheServersWords)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database(demoData(3, 2));
    OperatorFolder folder(database.serverPath());
    const Snapshot before = snapshot(*openConnection(folder.path));

    auto holder = openConnection(folder.path);
    holder->OpenTransaction(0);
    TSQLQuery hold("Hold", holder.get());
    hold.SQL.Add("UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = 'I0001'");
    hold.ExecSQL();

    ChildProcess run(argv(folder, {"bill=I0001"}), folder.log("run"));
    // Wait until the operator's write is blocked on the held line.
    auto watch = openConnection(folder.path);
    TSQLQuery active("Active", watch.get());
    active.SQL.Add("SELECT CAST(COUNT(*) AS INTEGER) FROM MON$STATEMENTS "
                   "WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    int blockedPolls = 0;
    for (int i = 0; i < 1500 && blockedPolls < 25 && run.running(); ++i) {
        // The monitoring tables are a snapshot per transaction: each poll
        // reads in a fresh one.
        watch->endItem();
        active.Open();
        blockedPolls = active.Field(0).value().integer() > 0 ? blockedPolls + 1 : 0;
        active.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(run.running()) << readTextFile(folder.log("run"));
    ASSERT_GE(blockedPolls, 25) << "the operator never waited on the lock";

    holder->CommitTransaction();
    ASSERT_EQ(run.waitForExit(std::chrono::seconds(60)), 3) << readTextFile(folder.log("run"));
    const std::string log = readTextFile(folder.log("run"));
    EXPECT_NE(log.find("SQL Server Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("update conflicts with concurrent update"), std::string::npos) << log;

    // Only the holder's change is in the database: the bill's lines were not
    // written and its balance was not stored.
    const auto changed = differences(before, snapshot(*watch));
    ASSERT_EQ(changed.size(), 2u);
    for (const auto& line : changed)
        EXPECT_NE(line.find("'held'"), std::string::npos) << line;
}

} // namespace
} // namespace tallyfix::test
