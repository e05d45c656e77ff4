// The audit window, the real one offscreen over the real main window: opened
// by Ctrl+K, it audits a fresh database with planted wrong figures on a
// connection of its own and lists exactly the wrong items; two suppliers
// selected and "調整選取" clicked are repaired through the engine, journaled,
// and gone from the refreshed list.

#include "support/WindowFixture.h"

#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "recalc/CommandNames.h"
#include "run/AuditSummary.h"
#include "ui/audit/AuditWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <set>

namespace tallyfix::test {
namespace {

// Every stored PRE_PAY and OVER_PAY of S1 and S3 is wrong, and so are R1's
// lines; S2's chain fails (a null CASH_AMT); S4 is right (no bills, ADVPAY 0).
const char* const wrongFigures = R"SQL(
INSERT INTO PROVIDER VALUES ('S1', NULL, 100, 7);
INSERT INTO PROVIDER VALUES ('S2', NULL, 0, 8);
INSERT INTO PROVIDER VALUES ('S3', NULL, 10, 0);
INSERT INTO PROVIDER VALUES ('S4', NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('B1', 'S1', NULL, 50, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0);
INSERT INTO PAY_MASTER VALUES ('B2', 'S1', NULL, 15, 0, 0, 3, 5, 0, 0, 0, 4, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C1', 'S2', NULL, 10, 0, 0, 5, 0, 0, 0, 0, 6, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C2', 'S2', NULL, NULL, 0, 0, 7, 0, 0, 0, 0, 8, 0, 0);
INSERT INTO PAY_MASTER VALUES ('D1', 'S3', NULL, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
INSERT INTO PAY_SUB VALUES ('B2', 1, 'R1', 30, 0, 0, NULL);
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 250, 50, 0, 0, -1);
)SQL";

class AuditWindowTest : public WindowFixture {
protected:
    void SetUp() override { open(wrongFigures); }

    // The main window over a fresh database holding fixtureSql, its journal
    // and the audit window's remembered layout in the test's folder.
    void open(const std::string& fixtureSql, const std::string& extraSettings = {})
    {
        openForm(fixtureSql, false, "Journal=journal.sqlite\n" + extraSettings);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(database->folder()));
    }

    // Runs the work the action starts to its end.
    static void waitForWork(ui::AuditWindow& window, const std::function<void()>& action)
    {
        QSignalSpy ended(&window, &ui::AuditWindow::workEnded);
        action();
        ASSERT_TRUE(ended.wait(60000));
        EXPECT_FALSE(window.busy());
    }

    static std::set<std::string> listedKeys(const ui::AuditWindow& window)
    {
        std::set<std::string> keys;
        for (const run::ItemSummary& item : window.items())
            keys.insert(item.key);
        return keys;
    }

    static int rowOf(const ui::AuditWindow& window, const QString& key)
    {
        const QAbstractItemModel& model = *window.itemList()->model();
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.index(row, 1).data().toString() == key)
                return row;
        return -1;
    }

    // Ctrl+K on the main window's focused control (an entry field takes
    // Ctrl+K for itself unless the shortcut wins), and the audit window's
    // first audit run to its end.
    ui::AuditWindow* openByShortcut()
    {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
        ui::AuditWindow* const window = form->auditWindow();
        if (!window)
            return nullptr;
        QSignalSpy firstAudit(window, &ui::AuditWindow::workEnded);
        EXPECT_TRUE(firstAudit.wait(60000));
        return window;
    }

    static void select(ui::AuditWindow& window, const QString& key)
    {
        const int row = rowOf(window, key);
        ASSERT_GE(row, 0) << key.toStdString();
        window.itemList()->selectionModel()->select(window.itemList()->model()->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // What the audit finds through the main window's connection.
    std::set<std::string> keysStillWrong()
    {
        TSQLQuery reader("Check", form->SQLConnection1);
        run::AuditSummaries summaries;
        run::auditEverything(reader, summaries);
        form->SQLConnection1->endIdle();
        std::set<std::string> keys;
        for (const run::ItemSummary& item : summaries.summaries())
            keys.insert(item.key);
        return keys;
    }
};

TEST_F(AuditWindowTest, RepairsTheSelectedSuppliersAndListsWhatIsLeft)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->Edit1));
    ui::AuditWindow* const window = openByShortcut();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isVisible());

    const std::set<std::string> planted{"R1", "S1", "S2", "S3"};
    EXPECT_EQ(listedKeys(*window), planted);
    ASSERT_EQ(window->itemList()->model()->rowCount(), 4);
    // Largest difference first: R1's line SURPLUS, 0 -> its balance 200.
    const QAbstractItemModel& list = *window->itemList()->model();
    EXPECT_EQ(list.index(0, 0).data().toString(), QStringLiteral("收貨單"));
    EXPECT_EQ(list.index(0, 1).data().toString(), QStringLiteral("R1"));
    EXPECT_EQ(list.index(0, 3).data().toString(), QStringLiteral("200"));
    for (int row = 1; row < list.rowCount(); ++row)
        EXPECT_GE(list.index(row - 1, 3).data(Qt::UserRole).toDouble(), list.index(row, 3).data(Qt::UserRole).toDouble());
    const int failing = rowOf(*window, QStringLiteral("S2"));
    ASSERT_GE(failing, 0);
    EXPECT_FALSE(window->itemList()->model()->index(failing, 5).data().toString().isEmpty());

    // One window at a time: the form's opener raises the open one.
    form->openAudit();
    EXPECT_EQ(form->auditWindow(), window);
    EXPECT_FALSE(window->busy());

    // The first supplier's cells, before -> after.
    const int s1 = rowOf(*window, QStringLiteral("S1"));
    window->itemList()->setCurrentIndex(window->itemList()->model()->index(s1, 0));
    const QAbstractItemModel& cells = *window->cellList()->model();
    ASSERT_GT(cells.rowCount(), 0);
    EXPECT_EQ(cells.index(0, 0).data().toString(), QStringLiteral("PAY_MASTER"));
    EXPECT_EQ(cells.index(0, 1).data().toString(), QStringLiteral("B1"));
    EXPECT_EQ(cells.index(0, 2).data().toString(), QStringLiteral("PRE_PAY"));
    EXPECT_EQ(cells.index(0, 3).data().toString(), QStringLiteral("1 → 100"));

    select(*window, QStringLiteral("S3"));
    waitForWork(*window, [&] { QTest::mouseClick(window->repairButton(), Qt::LeftButton); });

    const std::set<std::string> left{"R1", "S2"};
    EXPECT_EQ(listedKeys(*window), left);
    EXPECT_EQ(window->itemList()->model()->rowCount(), 2);
    EXPECT_EQ(keysStillWrong(), left);
    EXPECT_EQ(scalar("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'S1'"), FieldValue(45.0));

    ASSERT_NE(window->lastRepairRun(), 0);
    journal::Journal journal(database->folder() + "/journal.sqlite");
    const std::optional<journal::RunSummary> run = journal.run(window->lastRepairRun());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->info.program, "Tallyfix");
    EXPECT_EQ(run->info.command, recalc::command::repair);
    EXPECT_EQ(run->outcome, "done");
    std::set<std::string> journaledItems;
    for (const journal::JournalCell& cell : journal.cells(run->id))
        journaledItems.insert(cell.item);
    const std::set<std::string> repaired{"S1", "S3"};
    EXPECT_EQ(journaledItems, repaired);
    EXPECT_GT(run->valuesChanged, 0);

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->auditWindow(), nullptr);
}

// With the data in Big5, a Big5 supplier code is listed as Chinese, and so
// are the keys of its cells.
TEST_F(AuditWindowTest, ShowsKeysInTheDataEncoding)
{
    const std::string big5Supplier = "\xA5\xD2" "001";
    const std::string big5Bill = "P\xA5\xD2-1";
    open("INSERT INTO PROVIDER VALUES ('" + big5Supplier + "', NULL, 10, 0);\n"
         "INSERT INTO PAY_MASTER VALUES ('" + big5Bill + "', '" + big5Supplier
             + "', NULL, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n",
         "ServerCharSet=BIG_5\n");
    ui::AuditWindow* const window = openByShortcut();
    ASSERT_NE(window, nullptr);
    const int row = rowOf(*window, QStringLiteral("甲001"));
    ASSERT_GE(row, 0);
    window->itemList()->setCurrentIndex(window->itemList()->model()->index(row, 0));
    EXPECT_EQ(window->cellList()->model()->index(0, 1).data().toString(), QStringLiteral("P甲-1"));
}

// Closed and opened again, the window has its size and column widths back.
TEST_F(AuditWindowTest, RemembersItsSizeAndColumnWidths)
{
    ui::AuditWindow* window = openByShortcut();
    ASSERT_NE(window, nullptr);
    window->resize(640, 410);
    window->itemList()->setColumnWidth(1, 173);
    window->cellList()->setColumnWidth(0, 91);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(form->auditWindow(), nullptr);

    window = openByShortcut();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(640, 410));
    EXPECT_EQ(window->itemList()->columnWidth(1), 173);
    EXPECT_EQ(window->cellList()->columnWidth(0), 91);
}

// A selected item whose chain cannot be computed ends the repair with the
// usual error box; the bill before it is stored, and the list audited again.
TEST_F(AuditWindowTest, AFailingItemShowsTheErrorBoxAndTheListIsAuditedAgain)
{
    ui::AuditWindow* const window = openByShortcut();
    ASSERT_NE(window, nullptr);
    const int failing = rowOf(*window, QStringLiteral("S2"));
    ASSERT_GE(failing, 0);
    const QString error = window->itemList()->model()->index(failing, 5).data().toString();
    select(*window, QStringLiteral("R1"));
    select(*window, QStringLiteral("S2"));

    const std::vector<SeenBox> boxes =
        answerBoxes([&] { waitForWork(*window, [&] { QTest::mouseClick(window->repairButton(), Qt::LeftButton); }); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[0].text.startsWith(error)) << boxes[0].text.toStdString();

    const std::set<std::string> left{"S1", "S2", "S3"};
    EXPECT_EQ(listedKeys(*window), left);
    EXPECT_EQ(keysStillWrong(), left);
    journal::Journal journal(database->folder() + "/journal.sqlite");
    const std::optional<journal::RunSummary> run = journal.run(window->lastRepairRun());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->outcome, "failed");
}

} // namespace
} // namespace tallyfix::test
