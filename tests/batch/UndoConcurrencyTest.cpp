// Undo while another user works on the same rows, through the loopback test
// server: a run made by the real tallyfix-batch, undone in-process with a
// second user stepping in at the moment that matters (after the undo read
// the cells and before it writes them; while it waits for a row the other
// user holds). Nothing the other user commits may be overwritten.

#include "BatchSupport.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/DatabaseCells.h"
#include "journal/Journal.h"
#include "journal/JournalText.h"
#include "journal/Undo.h"
#include "recalc/ValueText.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace tallyfix::test {
namespace {

std::string cellName(const journal::JournalCell& cell)
{
    return cell.change.table + " " + cell.change.row.text() + " " + cell.change.column;
}

void execute(TSQLConnection& connection, const std::string& sql)
{
    TSQLQuery query("Colleague", &connection);
    query.SQL.Add(sql);
    query.ExecSQL();
}

// Two receiving bills repaired by `tallyfix-batch bill` through the server;
// the undoing user's connection and journal, and a colleague's connection
// whose statements never wait for a row (settings of its own).
class UndoWhileAnotherUserWorks : public testing::Test {
protected:
    void SetUp() override
    {
        TALLYFIX_REQUIRE_TEST_SERVER();
        database = std::make_unique<TestDatabase>(batchTestData(3, 20, 12));
        journalPath = database->folder() + "/changes.sqlite";
        TestDatabase::writeSettings(database->folder(), database->serverPath(), "Journal=" + journalPath + "\n");
        colleagueFolder = database->folder() + "/colleague";
        std::filesystem::create_directory(colleagueFolder);
        TestDatabase::writeSettings(colleagueFolder, database->serverPath(), "WaitOnLocks=False\n");

        before = readCells(database->folder());
        const BatchResult repair = runBatch(database->folder(), {"bill", billKey(4), billKey(5)});
        ASSERT_EQ(repair.exitCode, 0) << repair.output;
        repaired = readCells(database->folder());
        ASSERT_NE(repaired.at(surplus(4)), before.at(surplus(4)));
        ASSERT_NE(repaired.at(surplus(5)), before.at(surplus(5)));

        undoing = connectionTo(database->folder());
        cells = std::make_unique<journal::DatabaseCells>(*undoing);
        journalFile = std::make_unique<journal::Journal>(journalPath);
        colleague = connectionTo(colleagueFolder);
    }
    void TearDown() override
    {
        cells.reset();
        if (undoing)
            undoing->setConnected(false);
        if (colleague)
            colleague->setConnected(false);
    }

    static std::string surplus(int bill) { return "INSTORAGE_MASTER " + billKey(bill) + " SURPLUS"; }

    // The undo of the repair, as `tallyfix-batch undo 1` runs it.
    journal::UndoResult undo(const std::function<void()>& cellsHeld = {})
    {
        journal::RunInfo who = journalFile->run(1)->info;
        who.program = "tallyfix-batch";
        return journal::undoRun(*journalFile, *cells, 1, who, false, cellsHeld);
    }

    std::unique_ptr<TestDatabase> database;
    std::string journalPath;
    std::string colleagueFolder;
    Cells before;
    Cells repaired;
    std::unique_ptr<TSQLConnection> undoing;
    std::unique_ptr<journal::DatabaseCells> cells;
    std::unique_ptr<journal::Journal> journalFile;
    std::unique_ptr<TSQLConnection> colleague;
};

// The colleague tries to store a value once the undo has read the cells:
// either the store is refused, or the value stays. Here the undo holds the
// rows it read, so the colleague is told at once and nothing is lost; the
// undo puts back every cell, and its own entry records as "before" exactly
// the values it overwrote.
TEST_F(UndoWhileAnotherUserWorks, AValueStoredAfterTheUndoReadTheCellsIsNeverOverwritten)
{
    bool colleagueStored = false;
    std::string colleagueError;
    DatabaseErrorKind colleagueErrorKind = DatabaseErrorKind::Other;
    const journal::UndoResult result = undo([&] {
        try {
            execute(*colleague, "UPDATE INSTORAGE_MASTER SET SURPLUS = 4242.5 WHERE MASTERBILLID = '"
                                    + billKey(4) + "'");
            colleagueStored = true;
        } catch (const EDatabaseError& error) {
            colleagueError = error.message();
            colleagueErrorKind = error.errorKind();
        }
    });

    const Cells now = readCells(database->folder());
    if (colleagueStored) {
        EXPECT_EQ(now.at(surplus(4)), "4242.5") << "the undo overwrote a value another user committed";
    }
    EXPECT_FALSE(colleagueStored) << "the undo holds the rows it read until it commits";
    EXPECT_EQ(colleagueErrorKind, DatabaseErrorKind::LockConflict) << colleagueError;
    EXPECT_FALSE(result.leftCells());
    EXPECT_EQ(changedCells(before, now), Cells{});

    // The undo's entry: every value before is the run's value after, as the
    // run's own entry has it.
    std::map<std::string, std::string> runWrote;
    for (const journal::JournalCell& cell : journalFile->cells(1))
        runWrote[cellName(cell)] = recalc::exactText(cell.change.after);
    const std::vector<journal::JournalCell> entry = journalFile->cells(result.undoRun);
    ASSERT_EQ(entry.size(), result.restored.size());
    for (const journal::JournalCell& cell : entry) {
        ASSERT_TRUE(cell.change.before) << cellName(cell);
        ASSERT_TRUE(runWrote.contains(cellName(cell))) << cellName(cell);
        EXPECT_EQ(recalc::exactText(*cell.change.before), runWrote[cellName(cell)]) << cellName(cell);
        EXPECT_EQ(journal::cellStateName(cell.state), std::string("written")) << cellName(cell);
    }
}

// The colleague holds bill 4's balance (an update not yet committed) when the
// undo starts, and commits while the undo waits for that row. The undo then
// reads again: bill 4 has changed since the run and is left whole, listed;
// bill 5 is put back; the colleague's value stays.
TEST_F(UndoWhileAnotherUserWorks, ACommitWhileTheUndoWaitsForTheRowLeavesThatItemWholeAndPutsBackTheRest)
{
    colleague->OpenTransaction(dbx::ReadCommitted);
    execute(*colleague, "UPDATE INSTORAGE_MASTER SET SURPLUS = 4242.5 WHERE MASTERBILLID = '" + billKey(4) + "'");

    std::future<journal::UndoResult> running = std::async(std::launch::async, [&] { return undo(); });
    // The undo's statement on that row waits for the colleague, as the
    // server's monitoring tables show; only then does the colleague commit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < deadline
           && running.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
        waiting = !queryColumn(colleagueFolder,
                               "SELECT MON$STATEMENT_ID FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SQL_TEXT CONTAINING 'INSTORAGE_MASTER'")
                       .empty();
    }
    colleague->CommitTransaction();
    ASSERT_TRUE(waiting) << "the undo never waited for the row the colleague holds";
    const journal::UndoResult result = running.get();

    const Cells now = readCells(database->folder());
    EXPECT_EQ(now.at(surplus(4)), "4242.5");
    const std::string changedLine =
        "changed since the run: " + surplus(4) + " now 4242.5, run wrote " + repaired.at(surplus(4));
    ASSERT_GT(result.left.size(), 1u);
    for (const std::string& line : result.left)
        EXPECT_TRUE(line == changedLine || line.starts_with("left with receiving bill " + billKey(4) + ": PAY_SUB "))
            << line;
    EXPECT_EQ(std::count(result.left.begin(), result.left.end(), changedLine), 1);
    for (const auto& [cell, value] : before) {
        if (cell == surplus(4))
            continue;
        const bool ofBill4 = contains(cell, billKey(4));
        EXPECT_EQ(now.at(cell), ofBill4 ? repaired.at(cell) : value) << cell;
    }
}

} // namespace
} // namespace tallyfix::test
