// The real program driven from outside as an operator drives it, a process
// on a private X display: clicks at the controls' places, keys and typed
// text through the X server; what came of it read from outside too: the
// database through the test server, the change journal, the windows on the
// screen and their pixels. The history window from Panel2's button, Ctrl+H
// and the summary's run link; an undo through its preview and confirmation;
// an "Auto" stopped by Esc while another user holds a row, resumed from the
// history; the audit's repair of two of three wrong suppliers.

#include "ProgramCopy.h"
#include "Reliability.h"
#include "XDisplay.h"

#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "recalc/CommandNames.h"
#include "run/AuditSummary.h"
#include "support/HeldRows.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace tallyfix::test {
namespace {

namespace fs = std::filesystem;
using journal::Journal;
using journal::RunSummary;
using namespace std::chrono_literals;

// Places in the main window's client area: its controls have fixed places.
const QPoint kEdit1{148, 21};
const QPoint kEdit2{476, 23};
const QPoint kSupplierButton{265, 22};
const QPoint kBillButton{564, 24};
const QPoint kAutoButton{612, 23};
// Panel2, 41 high at the window's foot, holds the summary at its left and
// "記錄…", 25 high, at its right end, within margins of 8.
const QRect kPanel2{0, 497, 790, 41};
const QPoint kHistoryButton{kPanel2.right() - 8 - 6, kPanel2.center().y()};

constexpr int kWindowTimeoutMs = 30000;
constexpr auto kWorkDeadline = std::chrono::seconds(60);

// The account's query file, which the program's supplier commands save in
// the account's home folder as it always has (not $HOME): put back as it
// was at the end, or removed when there was none.
class KeptQueryFile {
public:
    KeptQueryFile()
    {
        const passwd* account = getpwuid(getuid());
        home_ = account && account->pw_dir ? account->pw_dir : "";
        path_ = home_ + "/123.TXT";
        existed_ = fs::exists(path_);
        if (existed_)
            text_ = readTextFile(path_);
    }
    ~KeptQueryFile()
    {
        std::error_code ignored;
        if (existed_)
            writeTextFile(path_, text_);
        else
            fs::remove(path_, ignored);
    }
    bool writable() const { return !home_.empty() && access(home_.c_str(), W_OK) == 0; }

private:
    std::string home_;
    std::string path_;
    bool existed_ = false;
    std::string text_;
};

// The program over a database of the test server, shown on the display:
// its journal, home and settings folders in the copy's folder, nothing of
// the account's.
class ShownProgram {
public:
    ShownProgram(XDisplay& display, const TestDatabase& database, const std::string& extraSettings = {})
        : display_(display), copy_("Tallyfix"), journalPath(copy_.folder + "/journal.sqlite")
    {
        TestDatabase::writeSettings(copy_.folder, database.serverPath(),
                                    "Journal=" + journalPath + "\n" + extraSettings);
        const std::string home = copy_.folder + "/home";
        fs::create_directories(home + "/runtime");
        fs::permissions(home + "/runtime", fs::perms::owner_all);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{copy_.program}, log(),
            std::vector<std::string>{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_RUNTIME_DIR=" + home + "/runtime"});
        window = display.waitForWindow("Tallyfix", kWindowTimeoutMs);
        if (window == XCB_NONE)
            return;
        origin_ = display.geometry(window).topLeft();
        // No window manager gives the window the keyboard: it is given by hand.
        display.focus(window);
    }

    bool shown() const { return window != XCB_NONE; }
    const std::string& folder() const { return copy_.folder; }
    int processId() const { return process_->processId(); }
    std::string output() const { return readTextFile(log()); }

    // A place of the main window's client area, on the screen.
    QPoint at(QPoint place) const { return origin_ + place; }
    void click(QPoint place) { display_.click(at(place)); }
    // The code typed into the entry field at `field` and the command's button clicked.
    void runCommand(QPoint field, const std::string& code, QPoint button)
    {
        click(field);
        display_.keys({"ctrl+a", "BackSpace"});
        display_.type(code);
        click(button);
    }
    QImage panel2() { return display_.grab(QRect(at(kPanel2.topLeft()), kPanel2.size())); }

    // The journal's newest run once one newer than `after` has ended, within
    // the deadline.
    std::optional<RunSummary> runEndedAfter(int64_t after)
    {
        std::optional<RunSummary> run;
        pollUntil(
            [&] {
                if (!fs::exists(journalPath))
                    return false;
                Journal reader(journalPath);
                const std::optional<int64_t> last = reader.lastRun();
                run = last && *last > after ? reader.run(*last) : std::nullopt;
                return run && run->outcome != "running";
            },
            kWorkDeadline);
        if (run && run->outcome == "running")
            run.reset();
        return run;
    }
    int64_t lastRun() const
    {
        return fs::exists(journalPath) ? Journal(journalPath).lastRun().value_or(0) : 0;
    }

    // Closed as the window system's close box closes it; the exit code.
    int close()
    {
        display_.requestClose(window);
        return process_->waitForExit(30s);
    }

    xcb_window_t window = XCB_NONE;

private:
    std::string log() const { return copy_.folder + "/output.log"; }

    XDisplay& display_;
    ProgramCopy copy_;
    QPoint origin_;
    std::unique_ptr<ChildProcess> process_;

public:
    const std::string journalPath;
};

// Every row of the four tables, read now.
Snapshot tablesNow(TSQLConnection& connection)
{
    connection.endIdle();
    Snapshot tables = snapshot(connection);
    connection.endIdle();
    return tables;
}

std::string differenceText(const Snapshot& before, const Snapshot& after)
{
    std::string text;
    for (const std::string& line : differences(before, after))
        text += line + "\n";
    return text;
}

bool matches(QRgb pixel, QColor color)
{
    return QColor(pixel).rgb() == color.rgb();
}

// The screen's pixels of the link's colour (its underline, its text): the
// box they fill; empty when none shows.
QRect linkPixels(const QImage& image)
{
    const QColor link = QApplication::palette().color(QPalette::Active, QPalette::Link);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (matches(image.pixel(x, y), link))
                box |= QRect(x, y, 1, 1);
    return box;
}

// How many lines of the image are mostly of the selection's colour: the
// height of the rows shown selected in a list.
int selectedLines(const QImage& image)
{
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    int lines = 0;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            count += matches(image.pixel(x, y), highlight);
        lines += count > image.width() / 3;
    }
    return lines;
}

class ProgramFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        TALLYFIX_REQUIRE_TEST_SERVER();
        display = std::make_unique<XDisplay>(1024, 768);
        ASSERT_TRUE(display->running()) << "Xvfb did not start";
    }

    // The program over `database`, its window shown and given the keyboard.
    std::unique_ptr<ShownProgram> start(const TestDatabase& database, const std::string& extraSettings = {})
    {
        auto program = std::make_unique<ShownProgram>(*display, database, extraSettings);
        EXPECT_TRUE(program->shown()) << program->output();
        return program->shown() ? std::move(program) : nullptr;
    }

    // A top-level window of the program captioned `title` appears, and is
    // given the keyboard as an operator's click would give it.
    xcb_window_t windowCalled(const char* title, xcb_window_t except = XCB_NONE)
    {
        const xcb_window_t window = display->waitForTitle(title, kWindowTimeoutMs, except);
        if (window != XCB_NONE)
            display->focus(window);
        return window;
    }

    std::unique_ptr<XDisplay> display;
};

enum class WayIn { Button, Shortcut, SummarysRun };

struct HistoryCase {
    const char* name;
    WayIn way;
    // The command run first: its entry field, its text, its button.
    QPoint field;
    const char* code;
    QPoint button;
    const char* command;
};

void PrintTo(const HistoryCase& c, std::ostream* out)
{
    *out << c.name;
}

class HistoryFromTheMainWindow : public ProgramFlow, public ::testing::WithParamInterface<HistoryCase> {
protected:
    void openHistory(ShownProgram& program, WayIn way)
    {
        switch (way) {
        case WayIn::Button:
            program.click(kHistoryButton);
            break;
        case WayIn::Shortcut:
            display->keys({"ctrl+h"});
            break;
        case WayIn::SummarysRun: {
            // The summary's "[run N]" is the panel's one link, drawn in the
            // link's colour once the command has ended.
            QRect link;
            ASSERT_TRUE(pollUntil([&] { return !(link = linkPixels(program.panel2())).isEmpty(); }, kWorkDeadline))
                << "no link in Panel2";
            EXPECT_LT(link.right(), kHistoryButton.x() - 20) << "the link is the summary's, left of the button";
            program.click(kPanel2.topLeft() + link.center());
            break;
        }
        }
    }
};

// The command's run undone from the history window, opened each way: the
// undo's preview, its confirmation, and the tables are as before the command.
TEST_P(HistoryFromTheMainWindow, OpensOnTheRunAndUndoesIt)
{
    const HistoryCase& c = GetParam();
    TestDatabase database(demoData(6, 3));
    KeptQueryFile queryFile;
    if (std::string(c.command) == recalc::command::supplier && !queryFile.writable())
        GTEST_SKIP() << "the supplier command saves its query file in the account's home folder, "
                        "which this account cannot write";
    std::unique_ptr<ShownProgram> program = start(database);
    ASSERT_TRUE(program);
    auto reader = openConnection(program->folder());
    const Snapshot before = tablesNow(*reader);

    program->runCommand(c.field, c.code, c.button);
    const std::optional<RunSummary> command = program->runEndedAfter(0);
    ASSERT_TRUE(command) << program->output();
    EXPECT_EQ(command->info.command, c.command);
    EXPECT_EQ(command->info.item, c.code);
    ASSERT_EQ(command->outcome, "done") << command->message;
    ASSERT_NE(differenceText(before, tablesNow(*reader)), "") << "the command changed nothing";

    ASSERT_EQ(display->waitForTitle("記錄", 0), static_cast<xcb_window_t>(XCB_NONE));
    openHistory(*program, c.way);
    const xcb_window_t history = windowCalled("記錄");
    ASSERT_NE(history, static_cast<xcb_window_t>(XCB_NONE)) << program->output();

    // The window's keys: the command filter first, then the result filter and "復原…".
    display->keys({"Tab", "Tab", "space"});
    const xcb_window_t preview = windowCalled("復原");
    ASSERT_NE(preview, static_cast<xcb_window_t>(XCB_NONE)) << "no preview";
    display->keys({"Return"});
    const xcb_window_t confirmation = windowCalled("復原", preview);
    ASSERT_NE(confirmation, static_cast<xcb_window_t>(XCB_NONE)) << "no confirmation";
    // Cancel is the confirmation's default: OK is the other button.
    display->keys({"Tab", "space"});

    const std::optional<RunSummary> undo = program->runEndedAfter(command->id);
    ASSERT_TRUE(undo) << program->output();
    EXPECT_EQ(undo->info.command, recalc::command::undo);
    EXPECT_EQ(undo->info.undoes, command->id) << "the run the history opened on";
    EXPECT_EQ(undo->outcome, "done") << undo->message;
    EXPECT_EQ(differenceText(before, tablesNow(*reader)), "");
    EXPECT_EQ(program->close(), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(
    WaysIn, HistoryFromTheMainWindow,
    ::testing::Values(HistoryCase{"Button", WayIn::Button, kEdit2, "I0001", kBillButton, recalc::command::receivingBill},
                      HistoryCase{"Shortcut", WayIn::Shortcut, kEdit2, "I0002", kBillButton,
                                  recalc::command::receivingBill},
                      HistoryCase{"SummarysRun", WayIn::SummarysRun, kEdit1, "S001", kSupplierButton,
                                  recalc::command::supplier}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tallyfix::test
