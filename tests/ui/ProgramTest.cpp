// The program as a whole: its title, the start-up error text, a start-up
// that fails (a real process, offscreen: the box's text also goes to the
// standard error stream), a real window on a private X display closed
// through the window system, and the idle program ended by a signal.

#include "ProgramCopy.h"
#include "XDisplay.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "support/Process.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "ui/Startup.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <csignal>
#include <thread>

namespace tallyfix::test {
namespace {

TEST(ApplicationTitle, FromTheProgramFilesName)
{
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"/opt/MyTool.v2.EXE", "Mytool"},
        {"/work/build/bin/Tallyfix", "Tallyfix"},
        {"TALLYFIX.EXE", "Tallyfix"},
        {"/x/tallyFix", "tallyfix"},
        {"/x/.hidden", ""},
        {"/x/應付Ab.exe", "應付ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ui::applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
}

TEST(StartupErrorText, PatternWithKindModulePositionAndFullStop)
{
    struct Case {
        const char* kind;
        const char* message;
        const char* secondLine;
    };
    const Case cases[] = {
        {"EDatabaseError", "Unable to Load libx.so", "Unable to Load libx.so."},
        {"EDatabaseError", "Done.", "Done."},
        {"EFOpenError", "Stop!", "Stop!."},
        {"Exception", "(x)", "(x)."},
        {"EDatabaseError", "連線失敗", "連線失敗."},
        {"Exception", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString text = ui::startupErrorText({c.kind, c.message}, "Tallyfix");
        const QString position = QString("%1").arg(ui::codePosition(c.kind), 8, 16, QChar('0')).toUpper();
        EXPECT_EQ(text, QString("Exception %1 in module Tallyfix at %2.\r\n%3\r\n")
                            .arg(c.kind, position, QString::fromUtf8(c.secondLine)));
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(position).hasMatch());
    }
    EXPECT_NE(ui::codePosition("EDatabaseError"), ui::codePosition("EFOpenError"));
}

TEST(Program, StartUpFailureShowsTheApplicationErrorTextAndEndsWithOne)
{
    TestDatabase database;
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> settings;
        const char* messagePart;
    };
    const std::vector<Case> cases = {
        {"no settings files", [](const std::string&) {}, "dbxconnections.ini"},
        {"no such database",
         [](const std::string& folder) { TestDatabase::writeSettings(folder, folder + "/missing.fdb"); },
         "missing.fdb"},
        {"driver library missing",
         [](const std::string& folder) {
             TestDatabase::writeSettings(folder, folder + "/x.fdb");
             writeTextFile(folder + "/dbxdrivers.ini",
                           "[Interbase]\nLibraryName=" + folder
                               + "/libnone.so\nGetDriverFunc=getSQLDriverINTERBASE\nVendorLib=libfbclient.so.2\n");
         },
         "Unable to Load"},
    };
    const QRegularExpression pattern(
        "Exception (E\\w+) in module MyTool\\.v2\\.EXE at [0-9A-F]{8}\\.\r\n(.*)\\.\r\n$",
        QRegularExpression::DotMatchesEverythingOption);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramCopy copy("MyTool.v2.EXE");
        c.settings(copy.folder);
        std::string output;
        EXPECT_EQ(copy.run(output), 1);
        const auto match = pattern.match(QString::fromLocal8Bit(output.c_str()));
        ASSERT_TRUE(match.hasMatch()) << output;
        EXPECT_EQ(match.captured(1), "EDatabaseError");
        EXPECT_TRUE(match.captured(2).contains(c.messagePart)) << output;
    }
}

// The window on a 1024 x 768 screen: named after the program file in the
// task list (its window class), captioned, centred, and closed by the window
// system's close request with exit code 0.
TEST(Program, RealWindowIsCentredAndClosingEndsWithZero)
{
    TestDatabase database;
    ProgramCopy copy("MyTool.v2.EXE");
    TestDatabase::writeSettings(copy.folder, database.path());
    XDisplay display(1024, 768);
    ASSERT_TRUE(display.running()) << "Xvfb did not start";

    ChildProcess program({copy.program}, copy.folder + "/output.log",
                         {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(program.started());
    const xcb_window_t window = display.waitForWindow("Mytool", 15000);
    ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << readTextFile(copy.folder + "/output.log");
    EXPECT_EQ(QString::fromStdString(display.title(window)), QStringLiteral("應付帳款重整"));
    EXPECT_EQ(display.geometry(window), QRect(113, 98, 790, 538));

    display.requestClose(window);
    EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0) << readTextFile(copy.folder + "/output.log");
}

// The program idle on its window, through the test server, sent each of
// the signals that ask a program to end: it ends as a closed window does,
// with exit code 0. It is up once its attachment shows on the server (the
// handlers are in place before the connection opens).
TEST(Program, ASignalEndsTheIdleProgramAsClosingItsWindowDoes)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    TestDatabase database;
    auto monitor = std::make_unique<TSQLConnection>("Monitor", database.folder());
    TestDatabase::writeSettings(database.folder(), database.serverPath());
    monitor->ConnectionName = "Vantrel";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ProgramCopy copy("Tallyfix");
        TestDatabase::writeSettings(copy.folder, database.serverPath(), "Journal=Off\n");
        ChildProcess program({copy.program}, copy.folder + "/output.log", {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(program.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int attachments = 0; attachments == 0 && program.running();) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program did not connect within 60 s";
            TSQLQuery count("Count", monitor.get());
            count.SQL.Add("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = "
                          + std::to_string(program.processId()));
            count.Open();
            attachments = static_cast<int>(count.Field(0).value().toDouble());
            count.Close();
            monitor->endIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(program.running()) << readTextFile(copy.folder + "/output.log");
        ::kill(program.processId(), signal);
        const int code = program.waitForExit(std::chrono::seconds(30));
        ASSERT_NE(code, -2) << "the program did not end within 30 s of the signal";
        EXPECT_EQ(code, 0) << readTextFile(copy.folder + "/output.log");
    }
}

} // namespace
} // namespace tallyfix::test
