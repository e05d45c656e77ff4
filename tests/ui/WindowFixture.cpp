/*
 * Drives the real form as a user would: openForm builds a fresh database, its settings files and
 * the form over them, and type and click send Qt test events to the widgets. A click runs inside
 * answerBoxes, which records and answers each modal box from a timer, since the click cannot
 * return while a box waits for its answer.
 */
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace tallyfix::test {

std::vector<SeenBox> answerBoxes(const std::function<void()>& action,
                                 QMessageBox::StandardButton answer)
{
    std::vector<SeenBox> boxes;
    // A box runs an event loop of its own: it is answered from a timer in there.
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&boxes, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A tick may find no box, or one not yet visible; a later tick tries again.
        if (!box || !box->isVisible())
            return;
        SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}};
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        boxes.push_back(seen);
        // A box lacking the wanted button is rejected instead, so its event loop still ends and
        // the action can go on.
        if (QAbstractButton* chosen = box->button(answer))
            chosen->click();
        else
            box->reject();
    });
    answerer.start();
    action();
    answerer.stop();
    return boxes;
}

WindowFixture::~WindowFixture()
{
    // The form goes first, while its database still exists.
    form.reset();
}

void WindowFixture::openForm(const std::string& fixtureSql)
{
    database = std::make_unique<TestDatabase>(fixtureSql);
    TestDatabase::writeSettings(database->folder(), database->path());
    form = std::make_unique<TFormTallyfix>(QString::fromStdString(database->folder()));
    form->setQueryFilePath(database->folder() + "/123.TXT");
    form->show();
}

std::vector<SeenBox> WindowFixture::click(QToolButton* button)
{
    return answerBoxes([button] { QTest::mouseClick(button, Qt::LeftButton); });
}

void WindowFixture::type(QLineEdit* edit, const QString& text)
{
    edit->clear();
    QTest::keyClicks(edit, text);
}

} // namespace tallyfix::test
