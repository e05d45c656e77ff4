// The real window as a program of its own, sent SIGTERM, SIGINT or SIGHUP
// after an "Auto" and while one waits for another user's row: it ends as a
// closed window ends (exit code 0, no crash in the client library), at
// once when idle, and after the item under way when "Auto" runs, that item
// whole and none after it begun.

#include "Reliability.h"

#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "support/Process.h"
#include "support/TestServer.h"
#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tallyfix::test {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

std::string operatorProgram()
{
    return binDir() + "/tallyfix_journal_operator";
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Polls `condition` until it holds or the program ends; whether it held.
// The deadline fails the test, saying what was awaited.
template <class Condition>
bool awaitWhileRunning(ChildProcess& program, const std::string& what, Condition condition)
{
    const auto deadline = steady_clock::now() + seconds(120);
    while (program.running() && !condition()) {
        if (steady_clock::now() >= deadline) {
            ADD_FAILURE() << "not within 120 s: " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return program.running();
}

// The number of statements of process `pid` that write and run now (one
// waiting for a held row among them), read through `connection`.
int writesUnderWay(TSQLConnection& connection, int pid)
{
    TSQLQuery count("Count", &connection);
    count.SQL.Add("SELECT COUNT(*) FROM MON$STATEMENTS s JOIN MON$ATTACHMENTS a "
                  "ON a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID WHERE a.MON$REMOTE_PID = "
                  + std::to_string(pid) + " AND s.MON$STATE = 1 AND s.MON$SQL_TEXT STARTING 'UPDATE'");
    count.Open();
    const int writes = static_cast<int>(count.Field(0).value().toDouble());
    count.Close();
    connection.endIdle();  // the next count reads a fresh snapshot of the monitoring tables
    return writes;
}

int64_t itemsDone(const std::string& journalPath)
{
    journal::SqliteDatabase db(journalPath, false);
    journal::SqliteStatement count = db.prepare("SELECT COUNT(*) FROM items WHERE state = 'done'");
    return count.step() ? count.integer(0) : -1;
}

class WindowSignal : public testing::Test {
protected:
    void prepare(bool throughServer)
    {
        database = std::make_unique<TestDatabase>(demoData(6, 3));
        journalPath = database->folder() + "/journal.sqlite";
        TestDatabase::writeSettings(database->folder(), throughServer ? database->serverPath() : database->path(),
                                    "Journal=" + journalPath + "\n");
    }
    std::string log() const { return readTextFile(database->folder() + "/operator.log"); }

    std::unique_ptr<TestDatabase> database;
    std::string journalPath;
};

// Idle after an "Auto", embedded and through the server: each signal ends
// the program with exit code 0.
TEST_F(WindowSignal, IdleAfterAutoTheProgramEndsWithZero)
{
    struct Case {
        const char* name;
        bool throughServer;
        int signal;
    };
    const Case cases[] = {
        {"SIGTERM, embedded", false, SIGTERM},
        {"SIGTERM, through the server", true, SIGTERM},
        {"SIGINT, through the server", true, SIGINT},
        {"SIGHUP, through the server", true, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throughServer && serverAddress().empty())
            continue;  // the embedded case still runs without a test server
        prepare(c.throughServer);
        ChildProcess program({operatorProgram(), database->folder(), "auto", "wait"},
                             database->folder() + "/operator.log");
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(awaitWhileRunning(program, "the window idle after \"Auto\"",
                                      [&] { return contains(log(), "waiting\n"); }))
            << log();
        ::kill(program.processId(), c.signal);
        const int code = program.waitForExit(seconds(30));
        ASSERT_NE(code, -2) << "the window did not end within 30 s of the signal: " << log();
        EXPECT_EQ(code, 0) << log();
        EXPECT_EQ(journal::Journal(journalPath).run(1)->outcome, "done");
    }
}

// SIGTERM while "Auto" waits in its first bill for a payment line another
// user holds: once the holder lets go, that bill is done, "Auto" stops
// there, and the program ends with exit code 0.
TEST_F(WindowSignal, DuringAutoTheProgramEndsAfterTheItemUnderWay)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    prepare(true);
    auto holder = openConnection(database->folder());
    const std::string firstBill = negativeBills(*holder).at(0).bill;
    {
        TSQLQuery hold("Hold", holder.get());
        holder->OpenTransaction(0);
        hold.SQL.Add("UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = '" + firstBill + "'");
        hold.ExecSQL();
    }
    auto monitor = openConnection(database->folder());
    ChildProcess program({operatorProgram(), database->folder(), "auto", "wait"},
                         database->folder() + "/operator.log");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(awaitWhileRunning(program, "\"Auto\" waiting for the held line",
                                  [&] { return writesUnderWay(*monitor, program.processId()) > 0; }))
        << log();
    ::kill(program.processId(), SIGTERM);
    holder->RollbackTransaction();
    const int code = program.waitForExit(seconds(60));
    ASSERT_NE(code, -2) << "the window did not end within 60 s of the signal: " << log();
    EXPECT_EQ(code, 0) << log();
    journal::Journal journal(journalPath);
    EXPECT_EQ(journal.run(1)->outcome, "stopped");
    EXPECT_TRUE(journal.run(1)->unfinished);
    EXPECT_EQ(itemsDone(journalPath), 1);
}

} // namespace
} // namespace tallyfix::test
