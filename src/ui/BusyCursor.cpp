#include "ui/BusyCursor.h"

#include "ui/LiveCommand.h"

#include <QCursor>
#include <QGuiApplication>

namespace tallyfix::ui {

// A command's work runs on a thread of its own; the pointer belongs to the
// window's thread, which sets it in the order asked, without holding up the
// write-back (the pointer is a courtesy, never a reason to fail a write).
void BusyCursor::begin() noexcept
{
    try {
        postToWindowThread([] { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); });
    } catch (...) {
    }
}

void BusyCursor::end() noexcept
{
    try {
        postToWindowThread([] { QGuiApplication::restoreOverrideCursor(); });
    } catch (...) {
    }
}

} // namespace tallyfix::ui
