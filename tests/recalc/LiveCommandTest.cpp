// A command run through the real window keeps the window alive: it goes on
// processing events, shows its progress and then a summary in Panel2, takes
// Esc to stop after the current item, and keeps every other input out of
// the command.

#include "support/WindowFixture.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "support/HeldRows.h"
#include "support/TestServer.h"
#include "ui/CommandStatus.h"
#include "ui/DBGrid.h"
#include "ui/DBGridModel.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <limits>

namespace tallyfix::test {
namespace {

// Receiving bills R01..Rnn of supplier S1, each with balance -1 and one line
// of 10 against payment bill P1; R02 of the second fixture has a null line.
std::string negativeBills(int count, bool nullLineInSecond = false)
{
    std::string sql = "INSERT INTO PROVIDER VALUES ('S1', NULL, 0, 0);\n"
                      "INSERT INTO PAY_MASTER VALUES ('P1', 'S1', NULL, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n";
    for (int i = 1; i <= count; ++i) {
        char bill[8];
        std::snprintf(bill, sizeof bill, "R%02d", i);
        sql += std::string("INSERT INTO INSTORAGE_MASTER VALUES ('") + bill + "', 'S1', 100, 0, 0, 0, -1);\n";
        const char* amount = (nullLineInSecond && i == 2) ? "NULL" : "10";
        sql += std::string("INSERT INTO PAY_SUB VALUES ('P1', ") + std::to_string(i) + ", '" + bill + "', "
               + amount + ", 0, 0, NULL);\n";
    }
    return sql;
}

// Another user's open transaction that has updated a bill's payment line:
// the window's statements that write that line wait until it is let go.
HeldRows heldPaymentLine(const std::string& folder, const std::string& bill)
{
    return HeldRows(folder, "UPDATE PAY_SUB SET REMARK = 'held' WHERE TRAN_BILLID = '" + bill + "'");
}

// Long enough that a held row never counts as waiting for the database.
constexpr qint64 kNeverWaiting = std::numeric_limits<qint64>::max() / 2;

class LiveCommandTest : public WindowFixture {
protected:
    QString panelText() const { return form->commandStatus().text(); }
    int repairedBills() { return scalar("SELECT COUNT(*) FROM INSTORAGE_MASTER WHERE SURPLUS = 90").toDouble(); }
};

// The run cannot end before the window has shown its progress: R05's line is
// held until then.
TEST_F(LiveCommandTest, ProgressWhileItRunsThenASummaryThatStays)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    openForm(negativeBills(60), /*throughServer=*/true);
    EXPECT_EQ(panelText(), "") << "nothing shows before the first command";
    form->commandStatus().setProgressDelay(0);
    form->commandStatus().setWaitingAfter(kNeverWaiting);
    HeldRows held = heldPaymentLine(database->folder(), "R05");

    // The window's event loop goes on during the command: a timer ticks and
    // sees the progress line.
    const QRegularExpression progress(QStringLiteral("^Auto：(收貨單 \\d+ / 60  R\\d\\d|廠商 \\d+ / 60  S1)"));
    QStringList seen;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        seen << panelText();
        if (progress.match(seen.back()).hasMatch())
            held.letGo();
    });
    sampler.start();
    clickOk(form->SpeedButton2);
    sampler.stop();

    ASSERT_FALSE(seen.isEmpty()) << "the window processed no event during the command";
    EXPECT_FALSE(seen.filter(progress).isEmpty()) << seen.join("\n").toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Auto：60 張收貨單、60 家廠商已調整，費時 [0-9.,]+ 秒  \\[run \\d+\\]$"))
                    .match(panelText())
                    .hasMatch())
        << panelText().toStdString();
    EXPECT_EQ(repairedBills(), 60);
}

TEST_F(LiveCommandTest, SummaryNamesTheItemThatFailed)
{
    openForm(negativeBills(3, true));
    const QStringList boxes = boxLines(click(form->SpeedButton2));

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(panelText().startsWith(
        QStringLiteral("Auto 停在收貨單 R02（第 2 筆，共 3 筆）：Could not convert variant of type (Null) into type (Double)")))
        << panelText().toStdString();
    EXPECT_TRUE(panelText().contains(QStringLiteral("廠商尚未調整"))) << panelText().toStdString();
}

// The handlers are the commands' entry for whoever runs them without a
// click (a test's operator, say): however a command starts, the grid's model
// hears of its cache only on the window's thread, and shows the cache as the
// command left it once the command has ended.
TEST_F(LiveCommandTest, TheGridIsTouchedOnlyOnTheWindowsThread)
{
    openForm(negativeBills(3));
    ui::DBGridModel& model = form->DBGrid1->gridModel();
    std::atomic<int> offThread{0};
    const auto check = [&] {
        if (QThread::currentThread() != model.thread())
            ++offThread;
    };
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, form.get(), check, Qt::DirectConnection);
    QObject::connect(&model, &QAbstractItemModel::dataChanged, form.get(), check, Qt::DirectConnection);
    QObject::connect(&model, &QAbstractItemModel::headerDataChanged, form.get(), check, Qt::DirectConnection);

    form->setEdit1Text("S1");
    form->SpeedButton1Click();
    form->setEdit2Text("R01");
    form->SpeedButton3Click();
    form->SpeedButton2Click();

    EXPECT_EQ(offThread.load(), 0);
    EXPECT_EQ(model.rowCount(), 1) << "S1's payment bill P1";
    EXPECT_EQ(repairedBills(), 3);
}

// Another user holds R05's payment line, so the run cannot get past R05
// before the window has taken Esc, however the threads are scheduled: the
// hold ends only after the keys and the click. The window sees the first bill
// logged while the run is at a later one, R05 at the latest, which is then
// the last bill done.
TEST_F(LiveCommandTest, EscStopsAfterTheCurrentItemAndOtherInputWaits)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    openForm(negativeBills(60), /*throughServer=*/true);
    // However long R05 waits, Esc stops the run rather than cancelling it.
    form->commandStatus().setWaitingAfter(kNeverWaiting);
    HeldRows held = heldPaymentLine(database->folder(), "R05");

    bool pressed = false;
    // When the first bill is logged: Esc, keys into Edit1, a click on "調整",
    // and only then the row is let go.
    QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (pressed || form->logText().isEmpty())
            return;
        pressed = true;
        QTest::keyClick(form->Edit1, Qt::Key_Escape);
        QTest::keyClicks(form->Edit1, "typed");
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
        held.letGo();
    });
    const QStringList boxes = boxLines(click(form->SpeedButton2));

    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
    // Whole bills only, as many as the summary says, R05 at the most.
    const QRegularExpressionMatch stopped =
        QRegularExpression(QStringLiteral("^Auto 由操作員停止：已調整 (\\d+) / 60 張收貨單")).match(panelText());
    ASSERT_TRUE(stopped.hasMatch()) << panelText().toStdString();
    const int done = stopped.captured(1).toInt();
    EXPECT_GE(done, 1);
    EXPECT_LE(done, 5);
    EXPECT_EQ(repairedBills(), done);
    EXPECT_EQ(form->logText().count(QStringLiteral("90\r\n")), done);
    EXPECT_EQ(form->Edit1->text(), "") << "keys typed during a command reach nothing";
    // The click waited for the command: it runs "調整" on the bill in Edit2 now.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->logText().count(QStringLiteral("\r\n")), done + 1);
    EXPECT_TRUE(panelText().startsWith(QStringLiteral("調整 R%1").arg(done, 2, 10, QLatin1Char('0'))))
        << panelText().toStdString();
    EXPECT_TRUE(panelText().contains(QStringLiteral("已完成"))) << panelText().toStdString();
}

// Another user holds R01's payment line in an open transaction: "調整"
// waits for it, Panel2 says so, and Esc cancels the wait with the server's
// words; the line and the bill keep their values.
TEST_F(LiveCommandTest, EscCancelsAStatementWaitingForAHeldRow)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    openForm(negativeBills(1), /*throughServer=*/true);
    HeldRows held = heldPaymentLine(database->folder(), "R01");

    QString waiting;
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (waiting.isEmpty() && panelText().contains(QStringLiteral("等待資料庫"))) {
            waiting = panelText();
            QTest::keyClick(form->Edit2, Qt::Key_Escape);
        }
    });
    watcher.start();
    type(form->Edit2, "R01");
    const QStringList boxes = boxLines(click(form->SpeedButton3));
    watcher.stop();
    held.letGo();

    EXPECT_TRUE(waiting.startsWith(QStringLiteral("調整 R01"))) << waiting.toStdString();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("cancelled")) << boxes[0].toStdString();
    EXPECT_EQ(scalar("SELECT NEW_SURPLUS FROM PAY_SUB WHERE TRAN_BILLID = 'R01'"), FieldValue(0.0));
    EXPECT_EQ(scalar("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = 'R01'"), FieldValue(-1.0));
}

} // namespace
} // namespace tallyfix::test
