// The entry of every test program that builds the real window. The tests run
// inside the program's own application object, so an error escaping any
// event reaches the same error display as in the program, and the program's
// start-up is repeated: floating point, the title, the decimal separator.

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
#ifdef TALLYFIX_TEST_TITLE
    // Programs whose boxes are compared with the installed program's:
    // captioned as it is, whatever the test program's file is called.
    QGuiApplication::setApplicationDisplayName(TALLYFIX_TEST_TITLE);
#endif
    tallyfix::loadDecimalSeparatorFromLocale();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
