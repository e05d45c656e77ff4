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
// What an operator that should never wait long may wait for a row: longer
// than the server takes to find a deadlock (10 s), far shorter than a hang.
constexpr const char* kLockTimeout = "30";
// How long a whole operator run may take before it counts as hung.
constexpr std::chrono::seconds kRunDeadline(180);

std::string operatorProgram() { return binDir() + "/tallyfix_operator"; }

// A folder with settings files of its own (its own query file and journal).
struct OperatorFolder {
    explicit OperatorFolder(const std::string& databaseValue) : path(makeTempFolder("tallyfix-operator"))
    {
        TestDatabase::writeSettings(path, databaseValue, "Journal=" + path + "/journal.sqlite\n");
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

// The operator's command line; `bounded`: its statements wait at most
// kLockTimeout for a row.
std::vector<std::string> argv(const OperatorFolder& folder, std::vector<std::string> commands, bool bounded = false)
{
    commands.insert(commands.begin(), {operatorProgram(), folder.path});
    if (bounded)
        commands.insert(commands.begin() + 1, {"--lock-timeout", kLockTimeout});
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

// The exit code of an operator that must end by itself, or a failure saying
// that it hung.
int endOf(ChildProcess& run, const OperatorFolder& folder, const std::string& name)
{
    const int code = run.waitForExit(kRunDeadline);
    EXPECT_NE(code, -2) << "an operator hung for " << kRunDeadline.count() << " s:\n"
                        << readTextFile(folder.log(name));
    EXPECT_EQ(readTextFile(folder.log(name)).find("lock time-out"), std::string::npos)
        << "an operator waited " << kLockTimeout << " s for a row:\n"
        << readTextFile(folder.log(name));
    return code;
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

    // Both at once on the server. The first bill "Auto" lists has its lines
    // held by a third user: each operator's first write waits for them until
    // they are let go, so both are seen waiting there at one moment, which
    // proves the two ran at once.
    OperatorFolder a(shared.serverPath());
    OperatorFolder b(shared.serverPath());
    auto watcher = openConnection(a.path);
    const std::string heldBill = negativeBills(*watcher).at(0).bill;
    auto holder = openConnection(a.path);
    holder->OpenTransaction(0);
    {
        TSQLQuery hold("Hold", holder.get());
        hold.SQL.Add("UPDATE PAY_SUB SET REMARK = REMARK WHERE TRAN_BILLID = '" + heldBill + "'");
        hold.ExecSQL();
    }
    ChildProcess runA(argv(a, first, true), a.log("run"));
    ChildProcess runB(argv(b, second, true), b.log("run"));
    const bool overlapped = pollUntil(
        [&] {
            return processesWaitingForARow(*watcher, {runA.processId(), runB.processId()}) == 2
                   || !runA.running() || !runB.running();
        },
        std::chrono::seconds(20));
    const bool bothRunning = runA.running() && runB.running();
    holder->RollbackTransaction();
    ASSERT_TRUE(overlapped && bothRunning)
        << "the two operators were not both seen waiting for bill " << heldBill << "'s held lines within 20 s:\n"
        << readTextFile(a.log("run")) << "\n"
        << readTextFile(b.log("run"));
    const int exitA = endOf(runA, a, "run");
    const int exitB = endOf(runB, b, "run");

    int conflicts = 0;
    for (const auto& [code, folder, commands] :
         {std::tuple{exitA, &a, &first}, std::tuple{exitB, &b, &second}}) {
        const std::string log = readTextFile(folder->log("run"));
        ASSERT_TRUE(code == 0 || code == 3) << code << "\n" << log;
        if (code == 3) {
            EXPECT_TRUE(clearConflict(log)) << log;
            ++conflicts;
            // The operator reads the box and runs the commands again.
            ChildProcess again(argv(*folder, *commands, true), folder->log("again"));
            EXPECT_EQ(endOf(again, *folder, "again"), 0) << readTextFile(folder->log("again"));
        }
    }
    RecordProperty("operators stopped by a conflict", conflicts);

    const auto left = differences(snapshot(*openConnection(alone.path)), snapshot(*openConnection(a.path)));
    EXPECT_TRUE(left.empty()) << left.size() << " rows differ, first: " << left.front();
}

// A line held by another user's open transaction: the operator waits for it
// (the settings wait on locks, and the window sets no lock timeout), and when
// that transaction commits the command stops with the server's own words
// instead of waiting for ever.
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
    // The operator's write is seen waiting on the held line.
    auto watch = openConnection(folder.path);
    const bool waiting = pollUntil(
        [&] { return processesWaitingForARow(*watch, {run.processId()}) == 1 || !run.running(); },
        std::chrono::seconds(60));
    ASSERT_TRUE(run.running()) << readTextFile(folder.log("run"));
    ASSERT_TRUE(waiting) << "the operator was not seen waiting on the held line within 60 s";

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
