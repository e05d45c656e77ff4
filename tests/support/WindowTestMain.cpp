// The entry of the test programs that build the real window: the application
// object exists before any widget, and the error boxes are captioned "Tallyfix".

#include "data/FieldValue.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The window is tested without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Tallyfix");
    tallyfix::initFloatingPoint();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
