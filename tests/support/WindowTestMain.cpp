// The entry of every test program that builds the real window. The tests run
// inside the program's own application object, so an error escaping any
// event reaches the same error display as in the program, and the program's
// start-up is repeated: floating point, the title, the decimal separator.

#include "data/FieldValue.h"
#include "support/Process.h"
#include "ui/ErrorDisplay.h"
#include "ui/Startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
    // Every command of the window keeps a change journal in the account's
    // data folder: the tests' journals go to a folder of their own (and so
    // do those of the programs they start), never to the real one.
    const std::string dataFolder = tallyfix::test::makeTempFolder("tallyfix-data");
    setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
    // The windows' kept sizes (QSettings) too.
    setenv("XDG_CONFIG_HOME", dataFolder.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(dataFolder, ignored);
    return result;
}
