// The journal of the window's commands, read back after each command through
// the library the batch program uses; undo of a run and its bad cases. The
// real window over a fresh embedded database, offscreen.

#include "JournalChecks.h"
#include "Reliability.h"

#include "data/SQLDataSet.h"
#include "journal/DatabaseCells.h"
#include "journal/Settling.h"
#include "support/HeldRows.h"
#include "journal/Resume.h"
#include "journal/Undo.h"
#include "recalc/Recalculator.h"
#include "recalc/ValueText.h"
#include "support/Failure.h"
#include "support/Process.h"
#include "support/WindowFixture.h"
#include "ui/CommandStatus.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace tallyfix::test {
namespace {

using journal::CellState;
using journal::Journal;
using journal::JournalCell;
using journal::RunSummary;

// Demo data of this size yields kBills negative bills, which the first test asserts; the cell
// minimums and the count of unfinished items further down are worked out from that.
constexpr int kBills = 12;
constexpr int kSuppliers = 4;

// Opens the real window over demo data and reads its journal back through separate Journal objects
// on the same file, so a test sees what was stored, not what the window remembers.
class WindowJournal : public JournaledWindowFixture {
protected:
    // An empty setting means the fixture's own journal file; anything else goes into the settings
    // line as it stands, so "Off" becomes "Journal=Off".
    void open(const std::string& setting = {})
    {
        openForm(demoData(kBills, kSuppliers), false,
                 "Journal=" + (setting.empty() ? journalPath : setting) + "\n");
    }

    // The window's last run, read through a journal of the test's own.
    RunSummary lastRun()
    {
        Journal reader(journalPath);
        const auto runs = reader.runs();
        // The expectation only records a failure and goes on, so the empty case needs its own
        // return: back() on an empty vector is undefined.
        EXPECT_FALSE(runs.empty());
        return runs.empty() ? RunSummary{} : runs.back();
    }
    // The journal is opened anew on each call, so cell states that a later command has settled are
    // seen too.
    std::vector<JournalCell> cellsOf(int64_t run) { return Journal(journalPath).cells(run); }

    // Changes data behind the journal's back, so no run records it. A local variable named run, as
    // several tests have inside their loops, hides this method there; call it before such a
    // variable is declared.
    void run(TSQLConnection& connection, const std::string& sql)
    {
        TSQLQuery query("Change", &connection);
        query.SQL.Add(sql);
        query.ExecSQL();
    }

    // The identity under which the tests undo and resume. The database must be the same text the
    // window recorded for its runs, since an undo under another database name is refused.
    journal::RunInfo tester() const
    {
        journal::RunInfo who;
        who.program = "tallyfix-batch";
        who.database = database->path();
        who.account = Journal::currentAccount();
        return who;
    }

    std::string summary() const { return form->commandStatus().text().toStdString(); }
};

// Runs the three commands one after another on the same database, each starting from what the one
// before it left, and checks each run against snapshots taken around its click.
TEST_F(WindowJournal, EachCommandIsARunWithEveryCellItWrote)
{
    open();
    struct Case {
        const char* command;
        std::string item;
        // Held as a function so that the command runs inside the loop, between the two snapshots,
        // and not while the table of cases is built.
        std::function<std::vector<SeenBox>()> click;
        size_t minimumCells;
    };
    // Read before any command runs, because the commands repair these balances; the bill case
    // needs a number that was negative at the start.
    const std::vector<NegativeBill> negative = negativeBills(*form->SQLConnection1);
    ASSERT_EQ(negative.size(), size_t(kBills));
    // The minimums come from the cells an item writes: two per payment bill and one advance for a
    // supplier, so 3 * 2 + 1 = 7; one balance and two per payment line for a bill, so 1 + 2 = 3
    // with one line. "Auto" over 12 bills needs at least 12 * 3 + 7 = 43.
    const std::vector<Case> cases{
        {"supplier", "S002", [&] { return runSupplier("S002"); }, 3 * 2 + 1},
        {"bill", negative[0].bill, [&] { return runBill(negative[0].bill); }, 1 + 2},
        {"auto", "", [&] { return runAuto(); }, size_t(kBills) * 3 + 2 * 3 + 1},
    };
    for (const Case& command : cases) {
        SCOPED_TRACE(command.command);
        const CellValues before = writableCells(*form->SQLConnection1);
        // The click returns the message boxes it met; none means that the command reported no
        // error.
        ASSERT_TRUE(command.click().empty());
        const CellValues after = writableCells(*form->SQLConnection1);

        const RunSummary run = lastRun();
        EXPECT_EQ(run.id, form->journalRun());
        EXPECT_EQ(run.info.program, "Tallyfix");
        EXPECT_EQ(run.info.command, command.command);
        EXPECT_EQ(run.info.item, command.item);
        EXPECT_EQ(run.info.database, database->path());
        EXPECT_EQ(run.info.account, Journal::currentAccount());
        EXPECT_EQ(run.outcome, "done");
        EXPECT_FALSE(run.unfinished);
        // The run's count is of cells whose value differs between the snapshots, which is a
        // separate check from the number of cells recorded.
        EXPECT_EQ(run.valuesChanged, int64_t(changedCells(before, after).size()));
        EXPECT_GT(run.valuesChanged, 0);
        const std::string suffix = "  [run " + std::to_string(run.id) + "]";
        // Taking the smaller of the two sizes keeps the subtraction from wrapping below zero: a
        // summary shorter than the suffix is then compared whole and fails the check, where substr
        // would otherwise throw.
        EXPECT_EQ(summary().substr(summary().size() - std::min(summary().size(), suffix.size())), suffix)
            << summary();

        const std::vector<JournalCell> cells = cellsOf(run.id);
        EXPECT_GE(cells.size(), command.minimumCells);
        for (const JournalCell& cell : cells)
            EXPECT_EQ(cell.state, CellState::Written) << cellId(cell.change);
        expectJournalAgrees(cells, before, after);
    }
    // One run per click: neither the snapshots nor the readers opened in between have added a run.
    EXPECT_EQ(Journal(journalPath).runs().size(), cases.size());
}

// A bill's writes stand or fall together: the journal has recorded cells for the lines planned
// before the error, yet none of them reached the database, and the next command's settling says
// so.
TEST_F(WindowJournal, AFailedCommandIsAFailedRunAndWroteNothing)
{
    open();
    // I0002 has three lines (S003-P1 to S003-P3); the last one without an
    // amount: the bill's plan stops at the conversion error after two lines.
    run(*form->SQLConnection1,
        "UPDATE PAY_SUB SET PATCH_AMT = NULL WHERE TRAN_BILLID = 'I0002' AND MASTERBILLID = 'S003-P3'");
    // Taken after the amount was removed, so that the test's own change does not count as one of
    // the command's.
    const CellValues before = writableCells(*form->SQLConnection1);
    EXPECT_EQ(runBill("I0002").size(), 1u);
    RunSummary failed = lastRun();
    EXPECT_EQ(failed.outcome, "failed");
    EXPECT_NE(failed.message.find("Could not convert"), std::string::npos) << failed.message;
    EXPECT_NE(summary().find("[run " + std::to_string(failed.id) + "]"), std::string::npos) << summary();
    // Two cells for each of the two lines planned before the error, 2 * 2 = 4; the third line and
    // the balance never got that far.
    EXPECT_EQ(cellsOf(failed.id).size(), 4u);

    // The next command settles what the failed one left pending.
    ASSERT_TRUE(runSupplier("S001").empty());
    for (const JournalCell& cell : cellsOf(failed.id))
        EXPECT_EQ(cell.state, CellState::NotWritten) << cellId(cell.change);
    // The same snapshot stands for before and after, because the failed run must have changed
    // nothing. A fresh snapshot would also hold what the S001 command has just written.
    expectJournalAgrees(cellsOf(failed.id), before, before);
    // Read through a new Journal, as the count is known only once the cells are settled.
    EXPECT_EQ(Journal(journalPath).run(failed.id)->valuesChanged, 0);
}

// An error in the middle of "Auto" leaves the items before it done and the rest listed, and the
// summary line must name the run and the command that resumes it.
TEST_F(WindowJournal, AnAutoThatStopsPartWaySaysHowToResumeIt)
{
    open();
    // The fifth bill's lines lack an amount: "Auto" stops there.
    const std::vector<NegativeBill> negative = negativeBills(*form->SQLConnection1);
    // Index 4 is the fifth bill, so four bills are complete when the run fails.
    run(*form->SQLConnection1, "UPDATE PAY_SUB SET PATCH_AMT = NULL WHERE TRAN_BILLID = '" + negative[4].bill + "'");
    EXPECT_EQ(runAuto().size(), 1u);
    const RunSummary stopped = lastRun();
    EXPECT_EQ(stopped.outcome, "failed");
    EXPECT_TRUE(stopped.unfinished);
    const std::string id = std::to_string(stopped.id);
    const std::string note = "  [run " + id + "] unfinished: resume with tallyfix-batch resume " + id;
    EXPECT_EQ(summary().substr(summary().size() - std::min(summary().size(), note.size())), note) << summary();

    Journal journal(journalPath);
    const auto left = journal.unfinishedItems(stopped.id);
    // "Auto" lists all the bills and then one supplier item per bill, repeats included. With 12
    // negative bills and four done, 12 - 4 = 8 bills and 12 supplier items are left, 20 in all.
    ASSERT_EQ(left.size(), negative.size() - 4 + negative.size());
    // The bill that failed is itself the first unfinished item, so a resume begins with it and not
    // with the one after.
    EXPECT_EQ(left.front().key, negative[4].bill);
    EXPECT_EQ(journal.newestUnfinishedRun(), stopped.id);

    // A command that finishes names its run and nothing more.
    ASSERT_TRUE(runSupplier("S001").empty());
    // The earlier run is still unfinished in the journal, but the summary speaks only of the
    // command just run.
    EXPECT_EQ(summary().find("unfinished"), std::string::npos) << summary();
}

// A supplier with a payment bill but no PROVIDER row, a receiving bill with
// lines but no INSTORAGE_MASTER row, and negative bills whose supplier is
// null, '' or has no row: the window's statements run as ever, and its
// journal records no cell in a row that does not exist. An "Auto" over them
// finishes, and leaves nothing to resume.
TEST_F(WindowJournal, NoCellIsRecordedInARowThatDoesNotExist)
{
    open();
    // GONE has a payment bill and ORPHAN a payment line, each without its own master row. The four
    // negative bills bring a null, an empty and two unknown supplier codes into the list of
    // "Auto".
    for (const char* sql : {
             "INSERT INTO PAY_MASTER VALUES ('G1', 'GONE', 'J', 10, 0, 0, NULL, 0, 0, 0, 0, NULL, 50, 0)",
             "INSERT INTO PAY_SUB VALUES ('G1', 1, 'ORPHAN', 25, NULL, NULL, 'o')",
             "INSERT INTO INSTORAGE_MASTER VALUES ('N0001', NULL, 100, 0, 0, 0, -1)",
             "INSERT INTO INSTORAGE_MASTER VALUES ('N0002', '', 100, 0, 0, 0, -2)",
             "INSERT INTO INSTORAGE_MASTER VALUES ('N0003', 'GONE', 100, 0, 0, 0, -3)",
             "INSERT INTO INSTORAGE_MASTER VALUES ('N0004', 'NOBODY', 100, 0, 0, 0, -4)",
         })
        run(*form->SQLConnection1, sql);
    struct Case {
        const char* name;
        std::function<std::vector<SeenBox>()> click;
        // The exact number of cells expected; 0 means that the number is not checked, not that the
        // run must record none.
        size_t cells;
    };
    // ORPHAN has one payment line and no balance row, hence its two line cells and no third.
    // "Auto" comes last because the checks after the loop take the last run to be that one.
    const std::vector<Case> cases{
        {"SupplierWithoutItsRow", [&] { return runSupplier("GONE"); }, 0},
        {"NoSuchSupplier", [&] { return runSupplier("NOBODY"); }, 0},
        {"BillWithoutItsRow", [&] { return runBill("ORPHAN"); }, 2},
        {"Auto", [&] { return runAuto(); }, 0},
    };
    for (const Case& command : cases) {
        SCOPED_TRACE(command.name);
        const CellValues before = writableCells(*form->SQLConnection1);
        ASSERT_TRUE(command.click().empty());
        const CellValues after = writableCells(*form->SQLConnection1);
        const RunSummary run = lastRun();
        EXPECT_EQ(run.outcome, "done");
        EXPECT_FALSE(run.unfinished);
        EXPECT_EQ(summary().find("unfinished"), std::string::npos) << summary();
        const std::vector<JournalCell> cells = cellsOf(run.id);
        if (command.cells) {
            EXPECT_EQ(cells.size(), command.cells);
        }
        for (const JournalCell& cell : cells) {
            const std::string key = cell.change.row.text();
            // The empty key covers the bills that name no supplier: an advance recorded for them
            // would belong to no PROVIDER row.
            EXPECT_FALSE(cell.change.table == "PROVIDER" && (key == "GONE" || key == "NOBODY" || key.empty()))
                << cellId(cell.change);
            EXPECT_FALSE(cell.change.table == "INSTORAGE_MASTER" && key == "ORPHAN") << cellId(cell.change);
        }
        expectJournalAgrees(cells, before, after);
    }
    Journal journal(journalPath);
    EXPECT_EQ(journal.newestUnfinishedRun(), std::nullopt);
    const int64_t automatic = lastRun().id;
    // The inner try checks the message and throws the error on, so that EXPECT_THROW still sees
    // its type. If nothing is thrown, the outer check fails.
    EXPECT_THROW(
        {
            try {
                journal::resumeInfo(journal, automatic, tester());
            } catch (const journal::EJournalError& error) {
                EXPECT_NE(error.message().find("nothing left to resume"), std::string::npos) << error.message();
                throw;
            }
        },
        journal::EJournalError);
}

// Esc while "Auto" is at its first supplier (held by another user, so the
// run cannot get past it first): the run stops at the next supplier item.
// When that is R2's, which has none, everything listed is done and the
// note says no more than its run; with S2 still to come it says how to
// resume. Either way the note says what the journal says.
TEST_F(WindowJournal, AStoppedAutoIsUnfinishedAsTheJournalSays)
{
    for (const bool supplierAfter : {false, true}) {
        SCOPED_TRACE(supplierAfter ? "a supplier left" : "only a bill without a supplier left");
        openForm(stoppingData(supplierAfter), false, "Journal=" + journalPath + "\n");
        // With no delay the progress text is there from the start of the run, so the text that
        // triggers Esc cannot be missed because an item went by quickly.
        form->commandStatus().setProgressDelay(0);
        // However long S1 waits, Esc stops the run rather than cancelling it.
        form->commandStatus().setWaitingAfter(std::numeric_limits<qint64>::max() / 2);
        // Taken before "Auto" starts, so the run is sure to block at S1 until the row is let go.
        HeldRows held = heldSupplier(database->folder(), "S1");
        bool pressed = false;
        const QStringList boxes =
            boxLines(runAutoAndEscWhen(QStringLiteral("Auto：廠商 1 / "), [&] { held.letGo(); }, pressed));
        // Let go here as well, for the case that the awaited progress text never came and the
        // callback did not run.
        held.letGo();

        EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
        // Everything after this assumes a run stopped by Esc, so a key that was never pressed ends
        // the test here.
        ASSERT_TRUE(pressed) << summary();
        const RunSummary run = lastRun();
        EXPECT_EQ(run.id, form->journalRun());
        EXPECT_EQ(run.outcome, "stopped");
        EXPECT_EQ(run.unfinished, supplierAfter);
        EXPECT_NE(summary().find("由操作員停止"), std::string::npos) << summary();
        const std::string id = std::to_string(run.id);
        const std::string note = "  [run " + id + "]"
                                 + (run.unfinished ? " unfinished: resume with tallyfix-batch resume " + id : "");
        EXPECT_TRUE(summary().ends_with(note)) << summary();
        Journal journal(journalPath);
        EXPECT_EQ(journal.newestUnfinishedRun(), run.unfinished ? std::optional<int64_t>(run.id) : std::nullopt);
        // Only the supplier item after S1 can be left. When the remaining item is a bill without a
        // supplier there is nothing to do for it, and the stopped run counts as finished.
        EXPECT_EQ(journal.unfinishedItems(run.id).size(), supplierAfter ? 1u : 0u);
        // The window is closed before its journal file is removed, and the second round then
        // starts with a new file and sees no run of the first.
        closeWindow();
        std::filesystem::remove(journalPath);
    }
}

// One supplier with `bills` payment bills L1-00001, L1-00002, ...
std::string largeSupplier(int bills)
{
    // The block holds semicolons of its own, so the script's terminator is changed around it.
    // Zero-padding makes the order of the bill numbers as text the order of the loop. The amounts
    // vary with b: bill 14 is L1-00014 with 100 + 1 = 101, 14 mod 7 = 0 and 10 + 4 = 14.
    return "INSERT INTO PROVIDER VALUES ('L1', 'Large', 250.5, 0);\n"
           "SET TERM ^ ;\n"
           "EXECUTE BLOCK AS DECLARE b INTEGER = 1; BEGIN\n"
           "  WHILE (b <= "
           + std::to_string(bills)
           + ") DO BEGIN\n"
             "    INSERT INTO PAY_MASTER VALUES ('L1-' || LPAD(:b, 5, '0'), 'L1', 'J', 100 + MOD(:b, 13), 20,"
             " 5.5, 0, MOD(:b, 7), 1.5, 0, 0, 0, 10 + MOD(:b, 5), 0);\n"
             "    b = b + 1;\n"
             "  END\n"
             "END^\n"
             "SET TERM ; ^\n";
}

// A supplier of more bills than the window records at once is recorded a
// part at a time: a chain that fails in its second part leaves the bills
// before it recorded and written; once repaired, the run holds every cell in
// bill order, each written, and its undo puts every one back.
TEST_F(WindowJournal, ALargeSupplierRecordedInPartsHoldsEveryCellAndUndoes)
{
    // Three bills more than one part, so that the second part has a bill before the failing one
    // and a bill after it.
    const int bills = int(recalc::kBillsPerPart) + 3;
    const int failing = int(recalc::kBillsPerPart) + 2; // 1-based: in the second part
    openForm(largeSupplier(bills), false, "Journal=" + journalPath + "\n");
    char failingBill[16];
    // The width of five digits must match the padding in largeSupplier, or the update would find
    // no row and the chain would not fail.
    std::snprintf(failingBill, sizeof failingBill, "L1-%05d", failing);
    run(*form->SQLConnection1, std::string("UPDATE PAY_MASTER SET TOTAL_PLUS = NULL WHERE MASTERBILLID = '")
                                   + failingBill + "'");
    // Taken after the amount was set to null, so the comparison with the failed run holds only
    // what that run wrote.
    const CellValues original = writableCells(*form->SQLConnection1);
    EXPECT_EQ(runSupplier("L1").size(), 1u);
    const RunSummary failed = lastRun();
    EXPECT_EQ(failed.outcome, "failed");
    const CellValues afterFailure = writableCells(*form->SQLConnection1);
    const std::vector<JournalCell> partial = cellsOf(failed.id);
    // Two cells for every bill before the failing one. With parts of P bills the failing one is
    // number P + 2, so P + 1 bills are recorded: the whole first part and the first bill of the
    // second.
    EXPECT_EQ(partial.size(), size_t(2 * (failing - 1)));
    // Unlike a failed receiving bill, whose cells end as not written, a supplier's chain keeps the
    // bills it had written before the error.
    for (const JournalCell& cell : partial)
        EXPECT_EQ(cell.state, CellState::Written) << cellId(cell.change);
    expectJournalAgrees(partial, original, afterFailure);

    run(*form->SQLConnection1, std::string("UPDATE PAY_MASTER SET TOTAL_PLUS = 10 WHERE MASTERBILLID = '")
                                   + failingBill + "'");
    // A second starting point: the failed run's values and the repaired amount are now in the
    // tables, and the undo below must come back to this state, not to the original one.
    const CellValues before = writableCells(*form->SQLConnection1);
    ASSERT_TRUE(runSupplier("L1").empty());
    const CellValues after = writableCells(*form->SQLConnection1);
    const RunSummary whole = lastRun();
    EXPECT_EQ(whole.outcome, "done");
    const std::vector<JournalCell> cells = cellsOf(whole.id);
    // PRE_PAY and OVER_PAY for each bill and one ADVPAY for the supplier. Bills the failed run had
    // already written are recorded again.
    ASSERT_EQ(cells.size(), size_t(2 * bills + 1));
    // Cells come in pairs, so i / 2 + 1 is the bill: 0 and 1 give L1-00001, 2 and 3 give L1-00002.
    // The bound leaves out the last cell, the advance, which is checked after the loop.
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
        char bill[16];
        std::snprintf(bill, sizeof bill, "L1-%05d", int(i / 2 + 1));
        EXPECT_EQ(cells[i].change.row.text(), bill);
        EXPECT_EQ(cells[i].change.column, i % 2 ? "OVER_PAY" : "PRE_PAY");
    }
    EXPECT_EQ(cells.back().change.column, "ADVPAY");
    for (const JournalCell& cell : cells)
        EXPECT_EQ(cell.state, CellState::Written) << cellId(cell.change);
    expectJournalAgrees(cells, before, after);

    Journal journal(journalPath);
    // This local hides the fixture's database member in the rest of the test; tester() still reads
    // the member.
    journal::DatabaseCells database(*form->SQLConnection1);
    const journal::UndoResult undo = journal::undoRun(journal, database, whole.id, tester(), false);
    EXPECT_FALSE(undo.leftCells());
    EXPECT_EQ(changedCells(before, writableCells(*form->SQLConnection1)), std::vector<std::string>{});
}

// With the journal off a command works as usual, but there is no journal object, the run number is
// 0, the summary names no run and no file is created.
TEST_F(WindowJournal, JournalOffKeepsNoRun)
{
    open("Off");
    ASSERT_TRUE(runSupplier("S001").empty());
    EXPECT_EQ(form->journal(), nullptr);
    EXPECT_EQ(form->journalRun(), 0);
    EXPECT_EQ(summary().find("[run"), std::string::npos) << summary();
    EXPECT_FALSE(std::filesystem::exists(journalPath));
}

// Three journals that cannot be used: a file that is not SQLite, one marked with a schema number
// far above the current one, and one in a folder that does not exist. Each must give a single box
// naming the file and leave the tables as they were.
TEST_F(WindowJournal, ABadJournalStopsTheCommandBeforeAnyDatabaseWrite)
{
    const std::string notSqlite = folder + "/not-a-journal.sqlite";
    writeTextFile(notSqlite, std::string(512, 'n'));
    const std::string newer = folder + "/newer.sqlite";
    {
        // Opening a Journal creates a valid file first; only its version number is then raised, so
        // the version alone is what makes it unusable.
        Journal journal(newer);
        journal::SqliteDatabase(newer, false).exec("PRAGMA user_version = 99");
    }
    for (const std::string& file : {notSqlite, newer, folder + "/missing/journal.sqlite"}) {
        SCOPED_TRACE(file);
        open(file);
        const CellValues before = writableCells(*form->SQLConnection1);
        const QStringList boxes = boxLines(runAuto());
        ASSERT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
        EXPECT_TRUE(boxes[0].contains(QString::fromStdString(file))) << boxes[0].toStdString();
        EXPECT_TRUE(changedCells(before, writableCells(*form->SQLConnection1)).empty());
    }
}

// An undo is itself a journaled run, so it can be undone in turn, which brings back the values of
// the first run.
TEST_F(WindowJournal, UndoOfAnAutoRestoresEveryCellAndUndoOfTheUndoRedoesIt)
{
    open();
    const Snapshot original = snapshot(*form->SQLConnection1);
    ASSERT_TRUE(runAuto().empty());
    const int64_t autoRun = form->journalRun();
    const Snapshot repaired = snapshot(*form->SQLConnection1);
    ASSERT_NE(original, repaired);

    Journal journal(journalPath);
    journal::DatabaseCells cells(*form->SQLConnection1);

    // A dry run reports and writes nothing.
    const journal::UndoResult dry = journal::undoRun(journal, cells, autoRun, tester(), true);
    // Run number 0 says that no undo run was recorded, while the list of cells that would be
    // restored is still filled.
    EXPECT_EQ(dry.undoRun, 0);
    EXPECT_FALSE(dry.restored.empty());
    EXPECT_EQ(snapshot(*form->SQLConnection1), repaired);
    EXPECT_EQ(journal.lastRun(), autoRun);

    const journal::UndoResult undo = journal::undoRun(journal, cells, autoRun, tester(), false);
    EXPECT_FALSE(undo.leftCells());
    // The real undo must restore just the cells the dry run announced, in the same order.
    EXPECT_EQ(undo.restored, dry.restored);
    EXPECT_EQ(differences(original, snapshot(*form->SQLConnection1)), std::vector<std::string>{});
    const RunSummary undoRun = *journal.run(undo.undoRun);
    EXPECT_EQ(undoRun.info.command, "undo");
    EXPECT_EQ(undoRun.info.undoes, autoRun);
    EXPECT_EQ(undoRun.outcome, "done");
    EXPECT_EQ(undoRun.valuesChanged, int64_t(undo.restored.size()));

    const journal::UndoResult redo = journal::undoRun(journal, cells, undo.undoRun, tester(), false);
    EXPECT_FALSE(redo.leftCells());
    EXPECT_EQ(differences(repaired, snapshot(*form->SQLConnection1)), std::vector<std::string>{});
}

// A supplier's bills build on one another, so restoring only some of their cells would leave a
// mixed chain. One cell edited since the run therefore keeps all of the supplier's cells from
// being restored.
TEST_F(WindowJournal, UndoLeavesTheWholeSupplierOfACellChangedSinceAndListsIt)
{
    open();
    const CellValues original = writableCells(*form->SQLConnection1);
    ASSERT_TRUE(runSupplier("S003").empty());
    const int64_t supplierRun = form->journalRun();
    const CellValues repaired = writableCells(*form->SQLConnection1);
    const std::string bill = "S003-P2";
    const std::string id = "PAY_MASTER " + bill + " OVER_PAY";
    // If the run had left this cell alone, an edit to it would not count as a change to one of the
    // run's values and the test would prove nothing.
    ASSERT_FALSE(original.at(id) == repaired.at(id)) << "the run must have changed the cell";
    run(*form->SQLConnection1, "UPDATE PAY_MASTER SET OVER_PAY = 1200.5 WHERE MASTERBILLID = '" + bill + "'");

    Journal journal(journalPath);
    journal::DatabaseCells cells(*form->SQLConnection1);
    const journal::UndoResult undo = journal::undoRun(journal, cells, supplierRun, tester(), false);
    // The supplier's chain is left whole: its other cells are listed with it.
    EXPECT_TRUE(undo.restored.empty());
    const std::vector<std::string> changedByRun = changedCells(original, repaired);
    // At least one other cell must have changed, or there would be nothing to show that the rest
    // of the supplier is left too.
    ASSERT_GT(changedByRun.size(), 1u);
    EXPECT_EQ(undo.left.size(), changedByRun.size());
    const std::string changedLine =
        "changed since the run: " + id + " now 1200.5, run wrote " + recalc::exactText(repaired.at(id));
    for (const std::string& line : undo.left)
        EXPECT_TRUE(line == changedLine || line.starts_with("left with supplier S003: ")) << line;
    // The loop accepts either kind of line, so this makes sure that the edited cell is reported as
    // changed, and only once.
    EXPECT_EQ(std::count(undo.left.begin(), undo.left.end(), changedLine), 1);
    const CellValues now = writableCells(*form->SQLConnection1);
    // Every cell must still hold what the run wrote, apart from the edited one, which keeps the
    // 1200.5 set by hand.
    for (const auto& [cell, value] : now)
        EXPECT_EQ(recalc::exactText(value), recalc::exactText(cell == id ? FieldValue(1200.5) : repaired.at(cell)))
            << cell;
}

TEST_F(WindowJournal, UndoIsAllOrNothingAndRefusesAnotherDatabase)
{
    open();
    ASSERT_TRUE(runAuto().empty());
    const int64_t autoRun = form->journalRun();
    // A second line with the key of the last line the run wrote: its
    // restore would change two rows, so the undo fails after restoring the
    // cells before it, and everything stays as it was.
    const std::vector<JournalCell> written = cellsOf(autoRun);
    // Searching from the back finds the last payment line cell in the order the run recorded them.
    const auto lastLine = std::find_if(written.rbegin(), written.rend(),
                                       [](const JournalCell& cell) { return cell.change.table == "PAY_SUB"; });
    ASSERT_NE(lastLine, written.rend());
    // The distance to rend() is the cell's index plus one, so more than 10 means that at least ten
    // cells come before it.
    ASSERT_GT(written.rend() - lastLine, 10) << "cells are restored before the failing one";
    const auto& key = lastLine->change.row.columns;
    // The insert below takes the key by position: payment bill, line number, receiving bill.
    ASSERT_EQ(key.size(), 3u);
    run(*form->SQLConnection1, "INSERT INTO PAY_SUB SELECT * FROM PAY_SUB WHERE MASTERBILLID = '" + key[0].second.text()
                                   + "' AND LINE_NO = " + std::to_string(key[1].second.integer())
                                   + " AND TRAN_BILLID = '" + key[2].second.text() + "'");
    // Taken with the duplicate line in place, since that is the state the failed undo must leave.
    const Snapshot before = snapshot(*form->SQLConnection1);

    Journal journal(journalPath);
    journal::DatabaseCells cells(*form->SQLConnection1);
    const std::string message =
        failure<EDatabaseError>([&] { journal::undoRun(journal, cells, autoRun, tester(), false); });
    EXPECT_NE(message.find("2 rows"), std::string::npos) << message;
    EXPECT_EQ(differences(before, snapshot(*form->SQLConnection1)), std::vector<std::string>{});
    // The failed undo stays in the journal as a run of its own, and is the newest one.
    EXPECT_EQ(journal.run(*journal.lastRun())->outcome, "failed");
    // The undo's cells are still pending after the rollback; settling compares them with the
    // database, and only then does the count of changed values show 0.
    journal::settle(journal, cells, database->path());
    EXPECT_EQ(journal.run(*journal.lastRun())->valuesChanged, 0);

    // Only the database name differs from the undo above, and the refusal must come as a journal
    // error that names it, before any table is touched.
    journal::RunInfo other = tester();
    other.database = "elsewhere:/payables.fdb";
    const std::string refused =
        failure<journal::EJournalError>([&] { journal::undoRun(journal, cells, autoRun, other, false); });
    EXPECT_NE(refused.find("elsewhere:/payables.fdb"), std::string::npos) << refused;
    EXPECT_EQ(differences(before, snapshot(*form->SQLConnection1)), std::vector<std::string>{});
}

} // namespace
} // namespace tallyfix::test
