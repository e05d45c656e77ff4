// The real program driven from outside as an operator drives it, a process
// on a private X display: clicks at the controls' places, keys and typed
// text through the X server; what came of it read from outside too: the
// database through the test server, the change journal, the windows on the
// screen and their pixels. The history window from Panel2's button, Ctrl+H
// and the summary's run link; an undo through its preview and confirmation;
// an "Auto" stopped by Esc while another user holds a row, resumed from the
// history; the audit's repair of two of three wrong suppliers.

#include "JournalChecks.h"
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
        : display_(display), copy_("Tallyfix"), journalPath_(copy_.folder + "/journal.sqlite")
    {
        TestDatabase::writeSettings(copy_.folder, database.serverPath(),
                                    "Journal=" + journalPath_ + "\n" + extraSettings);
        const std::string home = copy_.folder + "/home";
        fs::create_directories(home + "/runtime");
        fs::permissions(home + "/runtime", fs::perms::owner_all);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{copy_.program}, log(),
            std::vector<std::string>{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_RUNTIME_DIR=" + home + "/runtime"});
        window_ = display.waitForWindow("Tallyfix", kWindowTimeoutMs);
        if (window_ == XCB_NONE)
            return;
        origin_ = display.geometry(window_).topLeft();
        // No window manager gives the window the keyboard: it is given by hand.
        display.focus(window_);
    }

    bool shown() const { return window_ != XCB_NONE; }
    const std::string& folder() const { return copy_.folder; }
    const std::string& journalPath() const { return journalPath_; }
    std::string output() const { return readTextFile(log()); }

    // A place of the main window's client area, on the screen.
    QPoint at(QPoint place) const { return origin_ + place; }
    void click(QPoint place) { display_.click(at(place)); }
    // The code typed into the entry field at `field` in place of its text,
    // and the command's button clicked.
    void runCommand(QPoint field, const std::string& code, QPoint button)
    {
        click(field);
        display_.keys({"ctrl+a", "BackSpace"});
        display_.type(code);
        click(button);
    }
    QImage panel2() { return display_.grab(QRect(at(kPanel2.topLeft()), kPanel2.size())); }

    // The newest run, once one newer than `after` has ended within the deadline.
    std::optional<RunSummary> runEndedAfter(int64_t after) const
    {
        std::optional<RunSummary> ended;
        pollUntil(
            [&] {
                return readJournal([&](Journal& journal) {
                    const std::optional<int64_t> last = journal.lastRun();
                    std::optional<RunSummary> run = last && *last > after ? journal.run(*last) : std::nullopt;
                    if (run && run->outcome != "running")
                        ended = run;
                    return ended.has_value();
                });
            },
            kWorkDeadline);
        return ended;
    }
    // The newest run's item `item` is under way: its cells are in the
    // journal as pending, which they are from just before its first write
    // to the database until it has ended.
    bool itemUnderWay(const std::string& item) const
    {
        return readJournal([&](Journal& journal) {
            const std::optional<int64_t> last = journal.lastRun();
            const std::vector<journal::JournalCell> cells = last ? journal.cells(*last) : std::vector<journal::JournalCell>{};
            return std::any_of(cells.begin(), cells.end(), [&](const journal::JournalCell& cell) {
                return cell.item == item && cell.state == journal::CellState::Pending;
            });
        });
    }

    // Closed as the window system's close box closes it; the exit code.
    int close()
    {
        display_.requestClose(window_);
        return process_->waitForExit(30s);
    }

private:
    std::string log() const { return copy_.folder + "/output.log"; }
    // What `read` says of the journal; false until the program has made it.
    template <class Read>
    bool readJournal(Read read) const
    {
        if (!fs::exists(journalPath_))
            return false;
        Journal journal(journalPath_);
        return read(journal);
    }

    XDisplay& display_;
    ProgramCopy copy_;
    const std::string journalPath_;
    std::unique_ptr<ChildProcess> process_;
    xcb_window_t window_ = XCB_NONE;
    QPoint origin_;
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

// The program draws in the colours of Qt's own style, with no desktop's
// theme on the display, as this test program does: its palette is ours.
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
    ASSERT_NO_FATAL_FAILURE(openHistory(*program, c.way));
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

// An "Auto" stopped by Esc while its first supplier's write waits for the
// row another user holds through the server, with a supplier still to
// come, then resumed by "繼續" in the history window: the tables end as an
// "Auto" left alone leaves the same data, and the journal shows the resume
// finishing the stopped run. The item is seen under way in the journal:
// the server's monitoring tables answer only when a lock wait wakes up,
// some 15 s into it.
TEST_F(ProgramFlow, ResumesAnAutoStoppedByEsc)
{
    KeptQueryFile queryFile;
    if (!queryFile.writable())
        GTEST_SKIP() << "an Auto saves its query file in the account's home folder, which this account cannot write";
    Snapshot leftAlone;
    {
        TestDatabase database(stoppingData(true));
        std::unique_ptr<ShownProgram> program = start(database);
        ASSERT_TRUE(program);
        program->click(kAutoButton);
        const std::optional<RunSummary> run = program->runEndedAfter(0);
        ASSERT_TRUE(run) << program->output();
        ASSERT_EQ(run->outcome, "done") << run->message;
        leftAlone = tablesNow(*openConnection(program->folder()));
        EXPECT_EQ(program->close(), 0) << program->output();
    }

    TestDatabase database(stoppingData(true));
    std::unique_ptr<ShownProgram> program = start(database);
    ASSERT_TRUE(program);
    auto reader = openConnection(program->folder());
    {
        HeldRows held = heldSupplier(program->folder(), "S1");
        program->click(kAutoButton);
        const bool underWay = pollUntil([&] { return program->itemUnderWay("S1"); }, kWorkDeadline);
        display->keys({"Escape"});
        held.letGo();
        ASSERT_TRUE(underWay) << "the Auto never came to S1";
    }
    const std::optional<RunSummary> stopped = program->runEndedAfter(0);
    ASSERT_TRUE(stopped) << program->output();
    EXPECT_EQ(stopped->info.command, recalc::command::automatic);
    EXPECT_EQ(stopped->outcome, "stopped") << stopped->message;
    ASSERT_TRUE(stopped->unfinished);
    ASSERT_NE(differenceText(leftAlone, tablesNow(*reader)), "") << "the stop left nothing to do";

    program->click(kHistoryButton);
    ASSERT_NE(windowCalled("記錄"), static_cast<xcb_window_t>(XCB_NONE)) << program->output();
    // On the newest run, the stopped one: the filters, "復原…", then "繼續".
    display->keys({"Tab", "Tab", "Tab", "space"});
    const std::optional<RunSummary> resume = program->runEndedAfter(stopped->id);
    ASSERT_TRUE(resume) << program->output();
    EXPECT_EQ(resume->info.command, recalc::command::resume);
    EXPECT_EQ(resume->info.resumes, stopped->id);
    EXPECT_EQ(resume->outcome, "done") << resume->message;
    EXPECT_FALSE(Journal(program->journalPath()).run(stopped->id)->unfinished);
    EXPECT_EQ(differenceText(leftAlone, tablesNow(*reader)), "");
    EXPECT_EQ(program->close(), 0) << program->output();
}

// Three suppliers whose stored figures are wrong, each by another amount,
// one with a code in Big5 (the data's encoding).
const std::string kBig5Supplier = "\xA5\xD2" "01";
const std::string kThreeWrongSuppliers =
    "INSERT INTO PROVIDER VALUES ('" + kBig5Supplier + "', '\xA4\xA4\xA5\xA1', 30, 0);\n"
    "INSERT INTO PROVIDER VALUES ('S2', NULL, 20, 0);\n"
    "INSERT INTO PROVIDER VALUES ('S3', NULL, 10, 0);\n"
    "INSERT INTO PAY_MASTER VALUES ('A1', '" + kBig5Supplier + "', NULL, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n"
    "INSERT INTO PAY_MASTER VALUES ('B1', 'S2', NULL, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n"
    "INSERT INTO PAY_MASTER VALUES ('C1', 'S3', NULL, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n";

// The wrong items the audit finds now, largest difference first, as the
// audit window lists them.
std::vector<run::ItemSummary> wrongItems(TSQLConnection& connection)
{
    TSQLQuery query("Audit", &connection);
    run::AuditSummaries summaries;
    run::auditEverything(query, summaries);
    connection.endIdle();
    std::vector<run::ItemSummary> items = summaries.summaries();
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.largestDifference > b.largestDifference;
    });
    return items;
}

std::vector<std::string> keysOf(const std::vector<run::ItemSummary>& items)
{
    std::vector<std::string> keys;
    for (const run::ItemSummary& item : items)
        keys.push_back(item.key);
    return keys;
}

// Ctrl+K audits the database; the list's first two rows selected from the
// keyboard (seen selected on the screen) and "調整選取" pressed repair those
// two suppliers in a journaled run, and the third stays wrong.
TEST_F(ProgramFlow, AuditRepairsTwoSelectedSuppliersAndLeavesTheThird)
{
    TestDatabase database(kThreeWrongSuppliers);
    std::unique_ptr<ShownProgram> program = start(database, "ServerCharSet=BIG_5\n");
    ASSERT_TRUE(program);
    auto reader = openConnection(program->folder());
    const std::vector<run::ItemSummary> planted = wrongItems(*reader);
    ASSERT_EQ(keysOf(planted), (std::vector<std::string>{kBig5Supplier, "S2", "S3"}));
    ASSERT_GT(planted[1].largestDifference, planted[2].largestDifference) << "the list's order is plain";

    display->keys({"ctrl+k"});
    const xcb_window_t audit = windowCalled("稽核");
    ASSERT_NE(audit, static_cast<xcb_window_t>(XCB_NONE)) << program->output();
    const QRect area = display->geometry(audit);
    // The keyboard is in the list; its first row is selected once the
    // first audit has filled it.
    int rowLines = 0;
    ASSERT_TRUE(pollUntil(
        [&] {
            display->keys({"ctrl+Home", "space"});
            return (rowLines = selectedLines(display->grab(area))) > 0;
        },
        kWorkDeadline))
        << "the audit listed nothing";
    display->keys({"shift+Down"});
    ASSERT_TRUE(pollUntil([&] { return selectedLines(display->grab(area)) == 2 * rowLines; }, 10s))
        << "two rows are not shown selected";
    display->keys({"Tab", "space"});

    const std::optional<RunSummary> repair = program->runEndedAfter(0);
    ASSERT_TRUE(repair) << program->output();
    EXPECT_EQ(repair->info.command, recalc::command::repair);
    EXPECT_EQ(repair->outcome, "done") << repair->message;
    std::set<std::string> journaled;
    for (const journal::JournalCell& cell : Journal(program->journalPath()).cells(repair->id))
        journaled.insert(cell.item);
    EXPECT_EQ(journaled, (std::set<std::string>{kBig5Supplier, "S2"}));
    EXPECT_EQ(keysOf(wrongItems(*reader)), std::vector<std::string>{"S3"});
    EXPECT_EQ(program->close(), 0) << program->output();
}

} // namespace
} // namespace tallyfix::test
