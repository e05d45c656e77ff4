#pragma once
// Clicks a button of the real window and answers the message boxes its
// handler shows, as an operator pressing "OK" would.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace tallyfix::test {

// Each box shown during the click, as "title|text", in order.
inline QStringList clickAnsweringBoxes(QAbstractButton* button)
{
    QStringList boxes;
    // An error box runs its own event loop: close it from a timer in there.
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + "|" + box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();
    QTest::mouseClick(button, Qt::LeftButton);
    closer.stop();
    return boxes;
}

} // namespace tallyfix::test
