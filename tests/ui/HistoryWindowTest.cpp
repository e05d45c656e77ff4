// The history window opened from the real main window, offscreen, over a
// fresh embedded database and a journal of the test's own: its ways in
// (Panel2's button, Ctrl+H, the summary's run), what it shows beside the
// journal, the CSV it exports, and the journal turned off.

#include "JournalChecks.h"
#include "Reliability.h"

#include "journal/Journal.h"
#include "journal/JournalText.h"
#include "recalc/ValueText.h"
#include "support/Process.h"
#include "support/WindowFixture.h"
#include "ui/CommandStatus.h"
#include "ui/DBGrid.h"
#include "ui/audit/AuditWindow.h"
#include "ui/history/HistoryWindow.h"
#include "ui/history/RunCellsModel.h"
#include "ui/history/RunListModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace tallyfix::test {
namespace {

using journal::Journal;
using journal::RunSummary;

// Runs commands in the main window, opens the history over the journal they wrote and compares
// what it shows with a second Journal reading the same file. A test opens the form first, then
// runs a command so that there is a run to show, and only then opens the history;
// form->journalRun() gives the id that ties the steps together. Undo, resume and export are
// started by clicking the window's own buttons, with helpers answering the dialogs that block
// meanwhile. Database contents are compared as snapshots of the writable cells taken before and
// after.
class HistoryWindowTest : public JournaledWindowFixture {
protected:
    // An empty setting means the fixture's own journal; anything else goes into the Journal line
    // as it stands, be it a path or "Off".
    void open(const std::string& setting = {})
    {
        openForm(demoData(6, 3), false, "Journal=" + (setting.empty() ? journalPath : setting) + "\n");
    }

    // Found by object name below Panel2, so renaming the widget makes this null.
    QToolButton* historyButton() const { return form->Panel2->findChild<QToolButton*>("HistoryButton"); }
    QLabel* statusLabel() const { return form->Panel2->findChild<QLabel*>("StatusText"); }
    // Null as long as no history has been opened, which the tests without a journal rely on.
    ui::HistoryWindow* history() const { return form->historyWindow(); }

    // The history's rows and cells, as shown, beside what the journal holds.
    void expectShowsRun(int64_t run)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; it is here to keep
        // the lines below from using a null window.
        ASSERT_NE(history(), nullptr);
        EXPECT_TRUE(history()->isVisible());
        EXPECT_EQ(history()->selectedRun(), run);
        // Opened on the file afresh, so the comparison rests on what was written and not on
        // anything the window keeps in memory.
        Journal reader(journalPath);
        const auto cells = reader.cells(run);
        const ui::RunCellsModel& shown = history()->runCells();
        ASSERT_EQ(shown.rowCount(), int(cells.size()));
        for (int row = 0; row < shown.rowCount(); ++row) {
            const auto text = [&](int column) { return shown.data(shown.index(row, column)).toString().toStdString(); };
            EXPECT_EQ(text(ui::RunCellsModel::Table), cells[row].change.table) << row;
            EXPECT_EQ(text(ui::RunCellsModel::Row), cells[row].change.row.text()) << row;
            EXPECT_EQ(text(ui::RunCellsModel::Field), cells[row].change.column) << row;
            // Looks for the new value anywhere in the text, since the cell shows the old value as
            // well.
            EXPECT_NE(text(ui::RunCellsModel::Values).find(recalc::exactText(cells[row].change.after)), std::string::npos) << row;
        }
        const ui::RunListModel& runs = history()->runList();
        // Compares with all the runs in the journal, so it holds only with no filter set and with
        // runs of a single database.
        EXPECT_EQ(int64_t(runs.rowCount()), int64_t(reader.runs().size()));
        const int row = runs.rowOf(run);
        ASSERT_GE(row, 0);
        EXPECT_EQ(runs.data(runs.index(row, ui::RunListModel::Cells)).toString().toStdString(),
                  std::to_string(reader.run(run)->valuesChanged));
    }
};

// The values index the names in wayName, so both lists must keep the same order.
enum class WayIn { Button, Shortcut, SummarysRun };

std::string wayName(const ::testing::TestParamInfo<WayIn>& info)
{
    const char* const names[] = {"Button", "Shortcut", "SummarysRun"};
    return names[static_cast<int>(info.param)];
}

class HistoryWaysIn : public HistoryWindowTest, public ::testing::WithParamInterface<WayIn> {
protected:
    void openBy(WayIn way)
    {
        switch (way) {
        case WayIn::Button:
            clickOk(historyButton());
            break;
        case WayIn::Shortcut:
            // Qt fires a shortcut only in the active window, so the form is made active before the
            // key is sent.
            QApplication::setActiveWindow(form.get());
            QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier);
            break;
        case WayIn::SummarysRun: {
            // The summary carries its run as a link, for instance "run:2" for run 2. The text is
            // checked for that link first, then the label's signal is emitted directly, which
            // saves finding the link's place on screen.
            const QString link = QStringLiteral("run:%1").arg(form->journalRun());
            ASSERT_TRUE(statusLabel()->text().contains("href=\"" + link + "\"")) << statusLabel()->text().toStdString();
            emit statusLabel()->linkActivated(link);
            break;
        }
        }
    }
};

// After two commands, each way in opens the history on the newest run, even
// when another run was selected meanwhile.
TEST_P(HistoryWaysIn, OpenOnTheNewestRun)
{
    open();
    ASSERT_TRUE(runSupplier("S002").empty());
    const int64_t first = form->journalRun();
    ASSERT_TRUE(runSupplier("S001").empty());
    const int64_t newest = form->journalRun();
    ASSERT_GT(newest, first);
    // Selects the older run on purpose, so the way in has to move the selection to the newest.
    form->openHistory(first);
    expectShowsRun(first);
    ui::HistoryWindow* opened = history();

    openBy(GetParam());
    EXPECT_EQ(history(), opened) << "one at a time: the one open is raised";
    expectShowsRun(newest);
    // Counts the form's children as well, since a second window could exist without history()
    // returning it.
    EXPECT_EQ(form->findChildren<ui::HistoryWindow*>().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(FromTheMainWindow, HistoryWaysIn,
                         ::testing::Values(WayIn::Button, WayIn::Shortcut, WayIn::SummarysRun),
                         wayName);

// Open while a command of the main window runs, it lists the command's run
// once it has ended, the run the operator had selected still selected.
TEST_F(HistoryWindowTest, ListsACommandsRunOnceItHasEnded)
{
    open();
    ASSERT_TRUE(runSupplier("S002").empty());
    const int64_t first = form->journalRun();
    form->openHistory(first);
    // With one run recorded it is in row 0. The next command pushes it down to row 1, and the
    // selection must follow the run's id and not stay on the row.
    ASSERT_EQ(history()->runList().rowOf(first), 0);
    ASSERT_TRUE(runSupplier("S001").empty());
    const int64_t newest = form->journalRun();
    ASSERT_GT(newest, first);
    EXPECT_EQ(history()->runList().rowOf(newest), 0) << "the newest run on top";
    EXPECT_EQ(history()->runList().rowOf(first), 1);
    EXPECT_EQ(history()->selectedRun(), first);
}

TEST_F(HistoryWindowTest, TheButtonTakesNothingFromTheStatusLine)
{
    open();
    ASSERT_TRUE(runSupplier("S002").empty());
    const std::string summary = form->commandStatus().text().toStdString();
    EXPECT_NE(summary.find("  [run " + std::to_string(form->journalRun()) + "]"), std::string::npos) << summary;
    QToolButton* button = historyButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("記錄…"));
    // A button without focus leaves the keyboard where it was when it is clicked.
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    // The label has to end before the button begins, so that a long status text cannot run beneath
    // it.
    EXPECT_LT(statusLabel()->geometry().right(), button->geometry().left());
    EXPECT_GT(button->geometry().right(), form->Panel2->width() - 20) << "at the panel's right end";
}

TEST_F(HistoryWindowTest, ExportsTheRunsCellsAsTheBatchReportWritesThem)
{
    open();
    ASSERT_TRUE(runAuto().empty());
    form->openHistory();
    const std::string csvPath = folder + "/cells.csv";
    QTimer answerer;
    // The click does not return while the file dialog is open, so a timer answers from inside the
    // dialog's own event loop. It looks every 10 ms and does nothing until a file dialog is the
    // active modal widget.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(QString::fromStdString(csvPath));
            // QFileDialog makes accept protected while QDialog has it public. The call is virtual,
            // so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    answerer.start(10);
    const std::vector<SeenBox> boxes =
        answerBoxes([&] { QTest::mouseClick(history()->findChild<QPushButton*>("ExportCsv"), Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty());
    // Binary mode keeps the line endings as written, so the comparison is byte for byte.
    std::ifstream file(csvPath, std::ios::binary);
    std::ostringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), journal::cellsCsv(Journal(journalPath).cells(form->journalRun())));
    // Guards against an export that matches only because there is next to nothing in it.
    EXPECT_GT(Journal(journalPath).cells(form->journalRun()).size(), 3u);
}

TEST_F(HistoryWindowTest, FiltersTheRunsByCommand)
{
    open();
    ASSERT_TRUE(runSupplier("S002").empty());
    ASSERT_TRUE(runAuto().empty());
    form->openHistory();
    auto* command = history()->findChild<QComboBox*>("CommandFilter");
    ASSERT_NE(command, nullptr);
    // The entry is picked by its shown text. Of the two runs the newer is the Auto, so filtering
    // for the single-supplier command also has to move the selection to the one run left.
    command->setCurrentIndex(command->findText(QStringLiteral("單一廠商調整")));
    const ui::RunListModel& runs = history()->runList();
    ASSERT_EQ(runs.rowCount(), 1);
    EXPECT_EQ(runs.data(runs.index(0, ui::RunListModel::Command)).toString(), QStringLiteral("單一廠商調整"));
    EXPECT_EQ(history()->selectedRun(), runs.runAt(0)->id);
}

TEST_F(HistoryWindowTest, KeepsItsSizeBetweenSessions)
{
    open();
    ASSERT_TRUE(runSupplier("S002").empty());
    form->openHistory();
    const QSize first = history()->size();
    // Uneven amounts added to the first size, so a window that merely opens at its default size
    // again would fail.
    history()->resize(first + QSize(97, 41));
    history()->close();
    // Opens a new main window on the same database folder; the size has to come back from what the
    // earlier session stored.
    openWindow(database->folder());
    form->openHistory();
    EXPECT_EQ(history()->size(), first + QSize(97, 41));
}

// The undo's preview, then its confirmation: answered OK, the run's cells
// are put back and the undo is the newest run, selected, its result shown;
// cancelled at the preview, nothing changes.
TEST_F(HistoryWindowTest, UndoesARunAfterItsPreviewAndConfirmation)
{
    // Each answer starts from a newly opened form with an Auto run of its own, so the confirmed
    // pass does not depend on the cancelled one.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        SCOPED_TRACE(answer == QMessageBox::Ok ? "confirmed" : "cancelled");
        open();
        const CellValues before = writableCells(*form->SQLConnection1);
        ASSERT_TRUE(runAuto().empty());
        const int64_t undone = form->journalRun();
        const CellValues afterRun = writableCells(*form->SQLConnection1);
        // Without a change made by the run, putting its values back would prove nothing.
        ASSERT_FALSE(changedCells(before, afterRun).empty());
        form->openHistory(undone);
        // The one answer is given to every box that comes up. Cancel therefore ends it at the
        // preview, with one box, while OK goes on to the confirmation, which makes two.
        const std::vector<SeenBox> boxes = answerBoxes(
            [&] { QTest::mouseClick(history()->findChild<QPushButton*>("Undo"), Qt::LeftButton); }, answer);
        const QString run = QString::number(undone);
        ASSERT_FALSE(boxes.empty());
        EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("復原 run ") + run + QStringLiteral("：將放回 ")))
            << boxes[0].text.toStdString();
        // Read after the click, so it sees the undo's run if one was written. After Cancel the
        // last run must still be the one that was to be undone.
        Journal reader(journalPath);
        if (answer == QMessageBox::Cancel) {
            EXPECT_EQ(boxes.size(), 1u);
            EXPECT_EQ(writableCells(*form->SQLConnection1), afterRun);
            EXPECT_EQ(reader.lastRun(), undone);
            continue;
        }
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, QStringLiteral("確定復原 run ") + run + QStringLiteral("？"));
        // Compares with the state before the run: an empty difference means every writable cell
        // has its old value back.
        EXPECT_EQ(changedCells(before, writableCells(*form->SQLConnection1)), std::vector<std::string>{});
        const RunSummary undo = *reader.run(*reader.lastRun());
        EXPECT_EQ(undo.info.command, "undo");
        // The undo is a run of its own and names the run it put back.
        EXPECT_EQ(undo.info.undoes, undone);
        EXPECT_EQ(undo.outcome, "done");
        EXPECT_EQ(history()->selectedRun(), undo.id);
        EXPECT_EQ(history()->runList().data(history()->runList().index(0, ui::RunListModel::Command)).toString(),
                  QStringLiteral("復原"));
        EXPECT_TRUE(history()->resultText().startsWith(QStringLiteral("復原 run ") + run + QStringLiteral("：已放回 ")))
            << history()->resultText().toStdString();
    }
}

// An "Auto" stopped by Esc at its first supplier (held by another user)
// with a supplier still to come is unfinished; "繼續" runs what it left and
// the run is finished.
TEST_F(HistoryWindowTest, ResumesAnAutoStoppedPartWay)
{
    openForm(stoppingData(true), false, "Journal=" + journalPath + "\n");
    // The test waits for a progress text, so progress must show without delay, and the waiting
    // notice is put off so far that it cannot take its place.
    form->commandStatus().setProgressDelay(0);
    form->commandStatus().setWaitingAfter(std::numeric_limits<qint64>::max() / 2);
    {
        HeldRows held = heldSupplier(database->folder(), "S1");
        bool pressed = false;
        // Esc is sent once the status names the first supplier, and the callback then releases the
        // held row so that the command can end.
        EXPECT_TRUE(runAutoAndEscWhen(QStringLiteral("Auto：廠商 1 / "), [&] { held.letGo(); }, pressed).empty());
        // Released again in case the text did not come up and the callback was not called; a row
        // still held would block what follows.
        held.letGo();
        ASSERT_TRUE(pressed);
    }
    const int64_t stopped = form->journalRun();
    ASSERT_TRUE(Journal(journalPath).run(stopped)->unfinished);
    form->openHistory(stopped);
    auto* resume = history()->findChild<QPushButton*>("Resume");
    ASSERT_TRUE(resume->isEnabled());
    EXPECT_TRUE(click(resume).empty());

    Journal reader(journalPath);
    // Whether a run is unfinished takes later resumes into account, so the flag of the stopped run
    // clears although the resume is recorded as a separate run.
    EXPECT_FALSE(reader.run(stopped)->unfinished);
    const RunSummary resumed = *reader.run(*reader.lastRun());
    EXPECT_EQ(resumed.info.command, "resume");
    EXPECT_EQ(resumed.info.resumes, stopped);
    EXPECT_EQ(resumed.outcome, "done");
    EXPECT_EQ(history()->selectedRun(), resumed.id);
    EXPECT_FALSE(resume->isEnabled()) << "a resume that finished has nothing left";
    EXPECT_TRUE(history()->resultText().startsWith(QStringLiteral("繼續 run %1：1 項已調整").arg(stopped)))
        << history()->resultText().toStdString();
    // The flag and the list answer different questions: the run no longer counts as unfinished,
    // yet its record still names the one supplier it did not reach.
    EXPECT_EQ(reader.unfinishedItems(stopped).size(), 1u) << "the stopped run's own list is as it was";
}

// Esc while the undo waits for a row another user holds: it stops before
// it writes, and the run's values stay as the run left them.
TEST_F(HistoryWindowTest, EscStopsAnUndoBeforeItWrites)
{
    openForm(stoppingData(true), false, "Journal=" + journalPath + "\n");
    ASSERT_TRUE(runAuto().empty());
    const int64_t undone = form->journalRun();
    const CellValues afterRun = writableCells(*form->SQLConnection1);
    form->openHistory(undone);
    // Held only after the Auto has ended, since the Auto itself would otherwise wait for this row.
    HeldRows held = heldSupplier(database->folder(), "S1");
    bool confirmed = false;
    bool pressed = false;
    QTimer watcher;
    watcher.setInterval(5);
    // Works in two stages. It first notes that the confirmation has been up; then, with no box
    // open and the grid's updates off, the undo is at work and waiting for the held row. Esc sent
    // before that point would reach a dialog or an idle window.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->text().startsWith(QStringLiteral("確定復原")))
            confirmed = true;
        // Under way: a command of the window stops its grid's updates.
        if (pressed || !confirmed || box || form->DBGrid1->updatesEnabled())
            return;
        pressed = true;
        // The key goes to the history's run list and not to the main window, so Esc must stop the
        // command from here too. The row is released only afterwards, which keeps the undo from
        // going on before it has seen the key.
        QTest::keyClick(history()->findChild<QTableView*>("RunList"), Qt::Key_Escape);
        held.letGo();
    });
    watcher.start();
    const std::vector<SeenBox> boxes =
        answerBoxes([&] { QTest::mouseClick(history()->findChild<QPushButton*>("Undo"), Qt::LeftButton); });
    watcher.stop();
    held.letGo();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(boxes.size(), 2u) << "the preview and the confirmation; a stop shows no error";
    // The same cells as after the run, so the stop left nothing half put back.
    EXPECT_EQ(writableCells(*form->SQLConnection1), afterRun);
    EXPECT_TRUE(history()->resultText().startsWith(QStringLiteral("復原 run %1 已停止").arg(undone)))
        << history()->resultText().toStdString();
}

// "檢查…" opens the main window's audit window, which audits and writes
// nothing.
TEST_F(HistoryWindowTest, OpensTheAuditWindow)
{
    open();
    ASSERT_TRUE(runSupplier("S002").empty());
    form->openHistory();
    QSignalSpy asked(history(), &ui::HistoryWindow::auditRequested);
    const CellValues before = writableCells(*form->SQLConnection1);
    auto* audit = history()->findChild<QPushButton*>("Audit");
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(audit->text(), QStringLiteral("檢查…"));
    EXPECT_TRUE(click(audit).empty());
    EXPECT_EQ(asked.count(), 1);
    ui::AuditWindow* const auditWindow = form->auditWindow();
    ASSERT_NE(auditWindow, nullptr);
    // The audit may be over by the time the click returns, and waiting for a signal already sent
    // would only run into the 60 second limit. So the spy is set up and waited on just when the
    // window is still busy.
    if (auditWindow->busy()) {
        QSignalSpy ended(auditWindow, &ui::AuditWindow::workEnded);
        EXPECT_TRUE(ended.wait(60000));
    }
    EXPECT_FALSE(auditWindow->busy());
    EXPECT_EQ(writableCells(*form->SQLConnection1), before);
    // The journal's last run is still the supplier command's.
    EXPECT_EQ(*Journal(journalPath).lastRun(), form->journalRun()) << "no run of its own";
}

// One reason for having no history to show, with a part of the message that the error box must
// contain.
struct NoHistory {
    const char* name;
    std::string setting; // "" : a journal file not made yet
    const char* words;
};

class HistoryWithoutJournal : public HistoryWindowTest, public ::testing::WithParamInterface<NoHistory> {};

TEST_P(HistoryWithoutJournal, SaysSoInTheErrorBox)
{
    // The path of a file not yet made depends on the test's folder, which is unknown when the
    // parameters are listed, so it is put together here. Passing the empty setting on would make
    // open use the fixture's journal instead.
    open(GetParam().setting.empty() ? folder + "/none.sqlite" : GetParam().setting);
    const std::vector<SeenBox> boxes = click(historyButton());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[0].text.contains(QLatin1String(GetParam().words))) << boxes[0].text.toStdString();
    EXPECT_EQ(history(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.sqlite")) << "no journal is made by looking";
}

INSTANTIATE_TEST_SUITE_P(Journal, HistoryWithoutJournal,
                         ::testing::Values(NoHistory{"Off", "Off", "journal is off"},
                                           NoHistory{"NotMadeYet", "", "does not exist yet"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tallyfix::test
