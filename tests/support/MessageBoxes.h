#pragma once
// Message boxes the window brings up, recorded and answered the way an
// operator would.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tallyfix::test {

// A message box as the operator saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

// Runs `action`; every modal message box it brings up is recorded, in order,
// and answered with the button `answer` (closed without one when it has none).
std::vector<SeenBox> answerBoxes(const std::function<void()>& action,
                                 QMessageBox::StandardButton answer = QMessageBox::Ok);

// Each box as "title|text", in order: the short form for comparing the whole
// list at once.
QStringList boxLines(const std::vector<SeenBox>& boxes);

} // namespace tallyfix::test
