/*
 * Runs an action while a repeating timer watches for modal message boxes, recording and then
 * closing each one so that the action can return.
 */
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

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
        // The timer may fire when no box is up, or before the active one is shown; a later tick
        // tries again.
        if (!box || !box->isVisible())
            return;
        SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}};
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        // Recorded before the click, which closes the box and lets the action go on, perhaps to a
        // next box.
        boxes.push_back(seen);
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

QStringList boxLines(const std::vector<SeenBox>& boxes)
{
    QStringList lines;
    for (const SeenBox& box : boxes)
        lines << box.title + "|" + box.text;
    return lines;
}

} // namespace tallyfix::test
