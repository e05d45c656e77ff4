#include "ui/BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace tallyfix::ui {

void BusyCursor::begin() noexcept { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void BusyCursor::end() noexcept { QGuiApplication::restoreOverrideCursor(); }

} // namespace tallyfix::ui
