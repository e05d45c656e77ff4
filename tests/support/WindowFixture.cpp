/*
 * Opens the real window over a settings folder and drives it with synthetic mouse, key and input
 * method events. openForm makes a database and its settings, then hands over to openWindow; the
 * command helpers fill a field and go through click, which collects the message boxes raised
 * meanwhile. Reads of the database use the form's own connection, so a window must be open for
 * them.
 */
#include "WindowFixture.h"

#include "support/TableText.h"
#include "data/SQLDataSet.h"
#include "ui/CommandStatus.h"
#include "ui/DBGrid.h"
#include "support/Process.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tallyfix::test {

// TearDown has normally closed the window by now; resetting an empty pointer does nothing, so
// closing twice is harmless.
WindowFixture::~WindowFixture()
{
    closeWindow();
}

void WindowFixture::TearDown()
{
    closeWindow();
}

void WindowFixture::openForm(const std::string& fixtureSql, bool throughServer,
                             const std::string& extraSettings)
{
    // The old window must go before the next line replaces the database, since that destroys the
    // old TestDatabase and removes the folder the window was using.
    closeWindow();
    database = std::make_unique<TestDatabase>(fixtureSql);
    // serverPath() is empty when no server runs, so a test asking for the server has to use
    // TALLYFIX_REQUIRE_TEST_SERVER first.
    const std::string databaseValue = throughServer ? database->serverPath() : database->path();
    TestDatabase::writeSettings(database->folder(), databaseValue, extraSettings);
    openWindow(database->folder());
}

void WindowFixture::openWindow(const std::string& folder)
{
    closeWindow();
    form = std::make_unique<TFormTallyfix>(QString::fromStdString(folder));
    queryFile = folder + "/123.TXT";
    form->setQueryFilePath(queryFile);
    form->show();
}

void WindowFixture::closeWindow()
{
    form.reset();
}

std::vector<SeenBox> WindowFixture::click(QAbstractButton* button)
{
    return answerBoxes([button] { QTest::mouseClick(button, Qt::LeftButton); });
}

std::vector<SeenBox> WindowFixture::runAutoAndEscWhen(const QString& status, const std::function<void()>& atEsc,
                                                     bool& pressed)
{
    pressed = false;
    // The click below returns only when the command is over, so Esc has to come from inside it:
    // the timer fires whenever the command lets events run and looks at the status line each time.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (pressed || !form->commandStatus().text().startsWith(status))
            return;
        // Set before the key is sent, so that a further tick arriving while the key or atEsc is
        // handled does not press Esc again.
        pressed = true;
        QTest::keyClick(form->Edit1, Qt::Key_Escape);
        atEsc();
    });
    watcher.start();
    return click(form->SpeedButton2);
}

void WindowFixture::clickOk(QAbstractButton* button)
{
    const QStringList boxes = boxLines(click(button));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
}

void WindowFixture::type(QLineEdit* edit, const QString& text)
{
    edit->clear();
    // Keys exist for ASCII only; Chinese arrives as an input method's commit.
    bool ascii = true;
    // One character from 0x80 up sends the whole text as a commit, so "R1整" is not split into keys
    // and a commit.
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(edit, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

std::vector<SeenBox> WindowFixture::runSupplier(const std::string& code)
{
    form->setEdit1Text(code);
    return click(form->SpeedButton1);
}

std::vector<SeenBox> WindowFixture::runBill(const std::string& bill)
{
    form->setEdit2Text(bill);
    return click(form->SpeedButton3);
}

std::vector<SeenBox> WindowFixture::runAuto()
{
    return click(form->SpeedButton2);
}

FieldValue WindowFixture::scalar(const std::string& sql)
{
    return scalarOf(*form->SQLConnection1, sql);
}

std::string WindowFixture::tableText(const std::string& table, const std::string& orderBy)
{
    return tableTextOf(*form->SQLConnection1, table, orderBy);
}

std::string WindowFixture::queryFileText() const
{
    std::ifstream file(queryFile, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

QString WindowFixture::gridText(int row, int column) const
{
    const QAbstractItemModel* model = form->DBGrid1->model();
    return model->data(model->index(row, column)).toString();
}

void JournaledWindowFixture::SetUp()
{
    folder = makeTempFolder("tallyfix-journal");
    journalPath = folder + "/journal.sqlite";
}

void JournaledWindowFixture::TearDown()
{
    // The window is closed first, so that it no longer uses the journal when its folder is
    // removed.
    WindowFixture::TearDown();
    std::filesystem::remove_all(folder);
}

} // namespace tallyfix::test
