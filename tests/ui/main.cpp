// The window's tests run inside the program's own application object, so an
// error escaping any event reaches the same error display as in the program.

#include "data/FieldValue.h"
#include "ui/ErrorDisplay.h"
#include "ui/Startup.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The window is tested without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tallyfix::initFloatingPoint();
    tallyfix::ui::TallyfixApplication application(argc, argv);
    // As the program does: the title from the program file's name ("test_ui").
    QCoreApplication::setApplicationName(
        tallyfix::ui::applicationTitle(QCoreApplication::applicationFilePath()));
    tallyfix::loadDecimalSeparatorFromLocale();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
