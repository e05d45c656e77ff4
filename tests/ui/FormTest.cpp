// The window as built: its controls, their places and texts, the layout rule,
// the focus order, the log pane's settings, the buttons, the grid before any
// open, the state after start-up, and a close that waits for a command.

#include "support/WindowFixture.h"

#include "ui/DBGrid.h"

#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace tallyfix::test {
namespace {

// Receiving bill R1: 300 - 50 - 25 - 25 = 200, settled by lines of 100 and 50.
const char* const billData = R"SQL(
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 300, 50, 25, 25, -1);
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R1', 100, NULL, NULL, 'first');
INSERT INTO PAY_SUB VALUES ('P2', 1, 'R1', 50, NULL, NULL, 'second');
)SQL";

class FormTest : public WindowFixture {};

// Picks the accessor by the control's real class. Controls without a text of their own, here the
// panels and the grid, give an empty string, which is what the table of cases expects for them.
QString controlText(const QWidget* control)
{
    if (auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<const QToolButton*>(control))
        return button->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(control))
        return memo->toPlainText();
    return QString();
}

TEST_F(FormTest, ControlsHaveTheirKindsPlacesTextsAndFocus)
{
    openForm();
    struct Case {
        QWidget* member;
        const char* name;
        const char* kind;
        const char* parent;
        QRect geometry;
        const char* text;
        Qt::FocusPolicy focus;
        int fontPixels;
    };
    // Places are relative to the parent, so the rows for Panel1's controls count from the panel's
    // corner. The four controls directly on the form stack without gaps: 41 + 223 + 233 + 41 =
    // 538, the form's height. A change to one height has to be matched in the rows below it.
    const Case cases[] = {
        {form->Panel1, "Panel1", "QFrame", "FormTallyfix", {0, 0, 790, 41}, "", Qt::NoFocus, 11},
        {form->Label1, "Label1", "QLabel", "Panel1", {24, 16, 48, 13}, "廠商資料", Qt::NoFocus, 11},
        {form->Edit1, "Edit1", "QLineEdit", "Panel1", {88, 11, 121, 21}, "", Qt::StrongFocus, 11},
        {form->SpeedButton1, "SpeedButton1", "QToolButton", "Panel1", {210, 10, 111, 25}, "單一廠商調整", Qt::NoFocus, 11},
        {form->Label2, "Label2", "QLabel", "Panel1", {344, 17, 48, 13}, "交易單號", Qt::NoFocus, 11},
        {form->Edit2, "Edit2", "QLineEdit", "Panel1", {416, 13, 121, 21}, "", Qt::StrongFocus, 11},
        {form->SpeedButton3, "SpeedButton3", "QToolButton", "Panel1", {544, 13, 41, 22}, "調整", Qt::NoFocus, 11},
        {form->SpeedButton2, "SpeedButton2", "QToolButton", "Panel1", {592, 12, 41, 22}, "Auto", Qt::NoFocus, 11},
        {form->Panel2, "Panel2", "QFrame", "FormTallyfix", {0, 497, 790, 41}, "", Qt::NoFocus, 11},
        {form->DBGrid1, "DBGrid1", "QTableView", "FormTallyfix", {0, 41, 790, 223}, "", Qt::StrongFocus, 11},
        {form->Memo1, "Memo1", "QPlainTextEdit", "FormTallyfix", {0, 264, 790, 233}, "", Qt::StrongFocus, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An assertion rather than an expectation, because the checks after it dereference the
        // pointer.
        ASSERT_NE(c.member, nullptr);
        // The lookup goes by object name through all levels of children, so this fails when a name
        // is missing or is found first on another control.
        EXPECT_EQ(form->findChild<QWidget*>(c.name), c.member);
        // inherits() accepts subclasses, so a control of the program's own class passes as long as
        // it derives from the Qt class named in the table.
        EXPECT_TRUE(c.member->inherits(c.kind));
        EXPECT_EQ(c.member->parentWidget()->objectName(), c.parent);
        EXPECT_EQ(c.member->geometry(), c.geometry);
        EXPECT_EQ(controlText(c.member), QString::fromUtf8(c.text));
        EXPECT_EQ(c.member->focusPolicy(), c.focus);
        EXPECT_EQ(c.member->font().pixelSize(), c.fontPixels);
        EXPECT_TRUE(c.member->isVisible());
    }
}

TEST_F(FormTest, WindowHasItsCaptionSizeAndFont)
{
    openForm();
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->objectName(), "FormTallyfix");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("應付帳款重整"));
    // size() leaves out the window frame, so this is the client area that the stacked controls
    // fill.
    EXPECT_EQ(form->size(), QSize(790, 538));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(FormTallyfix, nullptr) << "only the program sets the global instance";
}

// Creation order shows in the order of each parent's children.
TEST_F(FormTest, ControlsAreCreatedInTheFormsOrder)
{
    openForm();
    // children() lists direct children in order of creation and holds layouts and other helper
    // objects too, hence the filter on widgets. Calling raise() or lower() on a control also moves
    // it in this list and would fail the test.
    auto names = [](const QWidget* parent) {
        QStringList list;
        for (const QObject* child : parent->children())
            if (child->isWidgetType())
                list << child->objectName();
        return list;
    };
    EXPECT_EQ(names(form->Panel1), QStringList({"Label1", "SpeedButton1", "Label2", "SpeedButton3",
                                                 "SpeedButton2", "Edit1", "Edit2"}));
    EXPECT_EQ(names(form.get()), QStringList({"Panel1", "Panel2", "DBGrid1", "Memo1"}));
}

TEST(FormPlacement, CentredOnTheDesktopByTheOuterSize)
{
    struct Case {
        QSize desktop;
        QPoint topLeft;
    };
    // The expected points fit an outer size of 798 by 572, which is 8 wider and 34 higher than the
    // client area. For 1024 by 768 that gives (1024 - 798) / 2 = 113 and (768 - 572) / 2 = 98. For
    // 799 by 573 one pixel is left each way and halves to 0, and for 640 by 480 both differences
    // are negative and are held at 0.
    const Case cases[] = {
        {{1024, 768}, {113, 98}},
        {{800, 600}, {1, 14}},
        {{1920, 1080}, {561, 254}},
        {{2048, 768}, {625, 98}},  // two screens side by side
        {{799, 573}, {0, 0}},      // truncated
        {{640, 480}, {0, 0}},      // never below 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.desktop.width()).arg(c.desktop.height()).toStdString());
        EXPECT_EQ(TFormTallyfix::centredPosition(c.desktop), c.topLeft);
    }
}

TEST_F(FormTest, ShownCentredOnTheScreen)
{
    openForm();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // frameGeometry() includes the window frame, and centredPosition works with the outer size, so
    // both sides speak of the same corner.
    EXPECT_EQ(form->frameGeometry().topLeft(), TFormTallyfix::centredPosition(screen));
}

// Top-aligned, then bottom-aligned from the bottom edge up, then the grid in
// what is left; every aligned control keeps its height and takes the width.
TEST_F(FormTest, LayoutFollowsTheClientArea)
{
    openForm();
    // The sizes grow, shrink and then return to the designed one, which shows that the layout
    // depends on the current size alone and no error builds up between steps. At 600 by 400 the
    // grid gets 400 - 41 - 233 - 41 = 85 pixels, from 41 down to 126, where Memo1 begins.
    const QSize sizes[] = {{1000, 700}, {600, 400}, {790, 538}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        form->resize(size);
        QCoreApplication::processEvents();
        const int w = size.width();
        const int h = size.height();
        EXPECT_EQ(form->Panel1->geometry(), QRect(0, 0, w, 41));
        EXPECT_EQ(form->Panel2->geometry(), QRect(0, h - 41, w, 41));
        EXPECT_EQ(form->Memo1->geometry(), QRect(0, h - 41 - 233, w, 233));
        EXPECT_EQ(form->DBGrid1->geometry(), QRect(0, 41, w, h - 41 - 233 - 41));
        // Controls inside Panel1 do not move with the width. At 600 the button, which spans 592 to
        // 633, runs past the panel's right edge and is still expected there.
        EXPECT_EQ(form->SpeedButton2->geometry(), QRect(592, 12, 41, 22));
    }
}

TEST_F(FormTest, FocusStartsInEdit1AndTabFollowsTheOrder)
{
    openForm();
    QApplication::setActiveWindow(form.get());
    // Without an active window the application has no focus widget, and the loop below would send
    // its keys to a null pointer, so the test stops here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);

    // The last entry is the starting field again, which closes the circle. By default a table view
    // uses Tab to move between cells and a plain text edit inserts it as a character, so the steps
    // out of DBGrid1 and Memo1 pass only if both give the key up.
    const QWidget* expected[] = {form->Edit2, form->DBGrid1, form->Memo1, form->Edit1};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(FormTest, LogPaneHasItsOwnFontBothScrollBarsWordWrapAndIsEditable)
{
    openForm();
    QPlainTextEdit* memo = form->Memo1;
    // QFontInfo reports the font found on this machine, while font() holds the one asked for. The
    // family therefore may be the Chinese name or another one containing "Ming", and the pixel
    // size is checked on the request.
    const QFontInfo font(memo->font());
    EXPECT_TRUE(font.family() == QStringLiteral("細明體") || font.family().contains("Ming"))
        << font.family().toStdString();
    EXPECT_EQ(memo->font().pixelSize(), 15);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // With wrapping at the widget's width there is nothing to scroll sideways, so it is the policy
    // that keeps the horizontal bar in view.
    EXPECT_TRUE(memo->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(memo->verticalScrollBar()->isVisible());
    EXPECT_FALSE(memo->isReadOnly());
    QTest::keyClicks(memo, "typed");
    EXPECT_EQ(form->logText(), "typed");
}

// While ClientDataSet1 is closed: one blank 64-pixel column with an empty
// title and one blank row, and typing into it does nothing.
TEST_F(FormTest, GridShowsOneBlankCellBeforeTheFirstOpen)
{
    openForm();
    const QAbstractItemModel* model = form->DBGrid1->model();
    // Both counts are assertions because the checks below rely on a cell at (0, 0).
    ASSERT_EQ(model->columnCount(), 1);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(form->DBGrid1->columnWidth(0), 64);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "");
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "");
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    form->DBGrid1->setFocus();
    QTest::keyClicks(form->DBGrid1, "12");
    // Item views create their cell editors as children of the viewport, so an editor opened by the
    // typed keys would be found here.
    EXPECT_EQ(form->DBGrid1->viewport()->findChild<QLineEdit*>(), nullptr) << "no cell editor opened";
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "");
}

// The connection opens while the form is built; no data set opens.
TEST_F(FormTest, StartUpOpensTheConnectionAndNoDataSet)
{
    openForm();
    EXPECT_TRUE(form->SQLConnection1->connected());
    const TDataSet* dataSets[] = {form->ClientDataSet1, form->SQLDataSet1,
                                  form->SQLQuery1,      form->SQLDataSet2,
                                  form->ClientDataSet2, form->SQLQuery2,
                                  form->SQLQuery3};
    // A data set opened during start-up would run its query before the operator has asked for
    // anything. The name in the trace tells which of them failed.
    for (const TDataSet* dataSet : dataSets) {
        SCOPED_TRACE(dataSet->Name());
        EXPECT_FALSE(dataSet->Active());
    }
    // The links must be in place although everything is closed. Two parallel chains are checked,
    // each joining objects with the same number, so a link crossed between chain 1 and chain 2 is
    // caught.
    EXPECT_EQ(form->DataSource1->DataSet(), form->ClientDataSet1);
    EXPECT_EQ(form->DataSource2->DataSet(), form->ClientDataSet2);
    EXPECT_EQ(form->DataSetProvider1->DataSet, form->SQLDataSet1);
    EXPECT_EQ(form->DataSetProvider2->DataSet, form->SQLDataSet2);
}

// The buttons never take the focus, and a double click is two clicks.
TEST_F(FormTest, DoubleClickRunsTheCommandTwiceAndFocusStays)
{
    openForm(billData);
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    type(form->Edit2, "R1");
    // type() sends its keys straight to the field and does not move the focus, so the field has to
    // be given it here for the last check to mean anything.
    form->Edit2->setFocus();
    // Through the window, as the window system delivers it: press, release,
    // press, release in quick succession, which Qt also reports as a double click.
    const QPoint centre = form->SpeedButton3->mapTo(form.get(), form->SpeedButton3->rect().center());
    // The event goes to the window, so the point is in the window's coordinates: the button at
    // (544, 13), 41 by 22 in size, has its centre at (564, 23).
    const auto boxes = answerBoxes([&] { QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {}, centre); });
    EXPECT_TRUE(boxes.empty());
    // The bill comes to 200 and its two lines settle 150, which leaves 50. The same figure twice
    // shows that the first run left the second one's result unchanged.
    EXPECT_EQ(form->logText(), "50\r\n50\r\n");
    EXPECT_EQ(QApplication::focusWidget(), form->Edit2);
}

// A close asked for while a command runs waits for the command's end.
TEST_F(FormTest, CloseDuringACommandTakesEffectAfterIt)
{
    openForm(billData);
    type(form->Edit2, "R1");
    int closesAsked = 0;
    // The log pane changes while the command is still running, which makes it a handle for acting
    // in the middle of it. The close is queued rather than called, so it arrives as an event of
    // its own, and the counter lets just the first change ask for it.
    QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (closesAsked++ == 0)
            QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
    });
    EXPECT_TRUE(click(form->SpeedButton3).empty());
    // The command has to finish its work first: the window is still up, the result is logged and
    // ClientDataSet2 is open.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->logText(), "50\r\n");
    EXPECT_TRUE(form->ClientDataSet2->Active());
    // Lets the waiting close go through. The window is then hidden but still owned by the fixture,
    // so it can be asked about its visibility.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

} // namespace
} // namespace tallyfix::test
