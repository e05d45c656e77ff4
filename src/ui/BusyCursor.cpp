#include "ui/BusyCursor.h"

#include "ui/LiveCommand.h"

#include <QCursor>
#include <QGuiApplication>

namespace tallyfix::ui {

// A command's work runs on a thread of its own; the pointer belongs to the
// window's thread.
void BusyCursor::begin() noexcept
{
    try {
        onWindowThread([] { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); });
    } catch (...) {
        // The pointer is a courtesy: never a reason to fail a write.
    }
}

void BusyCursor::end() noexcept
{
    try {
        onWindowThread([] { QGuiApplication::restoreOverrideCursor(); });
    } catch (...) {
    }
}

} // namespace tallyfix::ui
