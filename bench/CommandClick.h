#pragma once
// A command button clicked the way the harness times it: an error box the
// command brings up is closed (a timer in its own event loop, at a pace
// that costs the window's thread next to nothing) and stops the benchmark.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace tallyfix::bench {

inline void clickCommand(QAbstractButton& button)
{
    std::string error;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&error] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            error = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();
    button.click();
    closer.stop();
    if (!error.empty())
        throw std::runtime_error("the command failed: " + error);
}

} // namespace tallyfix::bench
