// The benchmarks of Tallyfix against plain client-library loops.
//
// Every figure is measured side by side with its baseline in the same run,
// the two alternating (and swapping who goes first) run after run, and is
// printed as a ratio to it: the machine's disk and load vary too much for
// figures taken apart to be compared. See bench/README.md.

#include "Baseline.h"
#include "CommandClick.h"
#include "DataGenerator.h"

#include "data/ClientDataSet.h"
#include "support/TestDatabase.h"
#include "support/Process.h"
#include "support/TestServer.h"
#include "ui/DBGrid.h"
#include "ui/CommandStatus.h"
#include "ui/FrmTallyfix.h"
#include "ui/audit/AuditWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <malloc.h>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace tallyfix::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The CPU time of the calling thread so far.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

double timed(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return seconds(start, Clock::now());
}

struct Series {
    std::vector<double> values;
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

struct Result {
    std::string name;
    Series subject, baseline, ratio;
    double target = 0;
    std::string note;
};

std::vector<Result> g_results;
std::string g_side; // "program" or "baseline": that side alone (--side)

void print(const Result& r)
{
    std::printf("| %-44s | %8.3f (%.3f–%.3f) | %8.3f (%.3f–%.3f) | %5.2f× (%.2f–%.2f) | ≤ %.2f× %s |%s\n",
                r.name.c_str(), r.subject.median(), r.subject.min(), r.subject.max(),
                r.baseline.median(), r.baseline.min(), r.baseline.max(), r.ratio.median(),
                r.ratio.min(), r.ratio.max(), r.target, r.ratio.median() <= r.target ? "met" : "MISSED",
                r.note.empty() ? "" : (" " + r.note).c_str());
    std::fflush(stdout);
}

// What a run left in the payables tables (read after it, not timed).
using TablesReader = std::function<TableContents()>;

// Runs subject and baseline `runs` times each, alternating, and records both.
// With `tablesAfter`, each side's tables are read after its run and must
// equal the other side's of the same round before the times count: both
// start from the same data. With --side one of them runs alone (the other
// counts as 1 s, nothing compared), for profiling one side under perf or strace.
Result compare(const std::string& name, int runs, double target, const std::function<double()>& subject,
               const std::function<double()>& baseline, const TablesReader& tablesAfter = {})
{
    Result result{name, {}, {}, {}, target, {}};
    for (int run = 0; run < runs; ++run) {
        double s = 1, b = 1;
        TableContents programTables, loopTables;
        const auto runProgram = [&] {
            s = subject();
            if (tablesAfter)
                programTables = tablesAfter();
        };
        const auto runLoop = [&] {
            b = baseline();
            if (tablesAfter)
                loopTables = tablesAfter();
        };
        if (g_side == "program") {
            runProgram();
        } else if (g_side == "baseline") {
            runLoop();
        } else if (run % 2 == 0) {
            runProgram();
            runLoop();
        } else {
            runLoop();
            runProgram();
        }
        if (tablesAfter && g_side.empty())
            requireSameTables(name, programTables, loopTables);
        result.subject.values.push_back(s);
        result.baseline.values.push_back(b);
        result.ratio.values.push_back(s / b);
        std::fprintf(stderr, "  %s run %d: program %.3f s, baseline %.3f s\n", name.c_str(), run + 1, s, b);
    }
    if (tablesAfter && g_side.empty())
        result.note = "(same tables left)";
    print(result);
    g_results.push_back(result);
    return result;
}

// The real window on a database, its buttons clicked as a user clicks them.
class Window {
public:
    // extraSettings: further lines of the connection's section. By default the
    // journal is off: the comparisons with the loop measure the window's own
    // cost, and the journal's comes on top of it, measured on its own
    // (benchJournal).
    Window(const std::string& folder, const std::string& databaseValue,
           const std::string& extraSettings = "Journal=Off\n")
    {
        test::TestDatabase::writeSettings(folder, databaseValue, extraSettings);
        form = std::make_unique<TFormTallyfix>(QString::fromStdString(folder));
        form->setQueryFilePath(folder + "/123.TXT");
        form->show();
        QApplication::processEvents();
    }
    ~Window() { form.reset(); }

    // Clicks the button; an error box would stop the benchmark.
    void click(QToolButton* button) { clickCommand(*button); }
    void supplier(const std::string& code)
    {
        form->Edit1->setText(QString::fromStdString(code));
        click(form->SpeedButton1);
    }
    void automatic() { click(form->SpeedButton2); }

    std::unique_ptr<TFormTallyfix> form;
};

std::string password() { return test::testPassword(); }

struct Target {
    std::string label;          // "embedded" or "server"
    std::function<std::string(const test::TestDatabase&)> databaseValue;
    std::function<std::string(const std::string& file)> fileValue;  // the same for a database file
};

// The baseline commits each writing statement as it returns, in one
// auto-commit transaction kept for the whole run.
constexpr CommitMode g_mode = CommitMode::AutoCommit;

// Times the ways of making a statement durable, garbage collection included,
// for the record; the baseline keeps one auto-commit transaction.
void calibrate(const test::TestDatabase& database, int passes)
{
    std::printf("\nBaseline commit modes (supplier with 1,000 bills, embedded, %d passes each, "
                "clean-up included; median seconds):\n\n", passes);
    const CommitMode modes[] = {CommitMode::StartCommit, CommitMode::AutoCommit, CommitMode::Retaining};
    std::vector<Series> times(3);
    for (int pass = 0; pass < passes; ++pass)
        for (int m = 0; m < 3; ++m) {
            Baseline baseline(database.path(), password(), modes[m]);
            times[static_cast<size_t>(m)].values.push_back(timed([&] {
                baseline.recalculateSupplier(supplierCode(0));
                baseline.finish();
                baseline.collectGarbage();
            }));
        }
    for (size_t m = 0; m < 3; ++m)
        std::printf("- %-28s %.3f s (%.3f–%.3f)\n", commitModeName(modes[m]), times[m].median(),
                    times[m].min(), times[m].max());
    std::printf("\nBaseline uses: %s, kept for the whole run\n\n", commitModeName(g_mode));
}

void benchSupplier(const test::TestDatabase& database, const Target& target, int bills, int runs)
{
    const std::string value = target.databaseValue(database);
    Window window(database.folder(), value);
    Baseline baseline(value, password(), g_mode);
    const std::string code = supplierCode(0);
    compare("supplier recalculation, " + std::to_string(bills) + " bills, " + target.label, runs, 1.10,
            [&] {
                return timed([&] {
                    window.supplier(code);
                    baseline.collectGarbage();
                });
            },
            [&] {
                return timed([&] {
                    baseline.recalculateSupplier(code);
                    baseline.finish();
                    baseline.collectGarbage();
                });
            },
            [&] { return baseline.readPayables(); });
}

void benchAutomatic(const test::TestDatabase& database, const Target& target, int runs, int bills)
{
    const std::string value = target.databaseValue(database);
    Window window(database.folder(), value);
    Baseline baseline(value, password(), g_mode);
    compare("Auto, " + std::to_string(bills) + " bills × 5 lines + suppliers, " + target.label, runs, 1.10,
            [&] {
                baseline.resetNegativeBills();
                return timed([&] {
                    window.automatic();
                    baseline.collectGarbage();
                });
            },
            [&] {
                baseline.resetNegativeBills();
                return timed([&] {
                    baseline.runAutomatic();
                    baseline.finish();
                    baseline.collectGarbage();
                });
            },
            [&] { return baseline.readPayables(); });
}

std::unique_ptr<test::TestDatabase> makeDatabase(const DataShape& shape);

// tallyfix-batch as a scheduler starts it: a process of its own on settings
// files of its own, timed from its start to the end of the same clean-up pass
// the baseline makes. Embedded, only one process can have the database open,
// so nothing of ours holds it meanwhile. As with the window, the comparisons
// with the loop run with the journal off ("Off"); "on" keeps one in the
// settings' folder, and its cost is measured on its own (benchBatchJournal).
double timedBatch(const test::TestDatabase& database, const Target& target, std::vector<std::string> arguments,
                  bool cleanUp = true, const std::string& journalSetting = "Off")
{
    const std::string folder = database.folder() + "/batch-" + target.label + "-journal-" + journalSetting;
    std::filesystem::create_directories(folder);
    test::TestDatabase::writeSettings(folder, target.databaseValue(database),
                                      journalSetting == "Off" ? "Journal=Off\n"
                                                              : "Journal=" + folder + "/journal.sqlite\n");
    arguments.insert(arguments.begin(), test::binDir() + "/tallyfix-batch");
    arguments.insert(arguments.end(), {"--settings", folder});
    return timed([&] {
        if (test::runProcess(arguments, folder + "/batch.log") != 0)
            throw std::runtime_error("tallyfix-batch failed: " + test::readTextFile(folder + "/batch.log"));
        if (!cleanUp)
            return;  // a preview leaves no old record versions
        Baseline cleaner(target.databaseValue(database), password(), g_mode);
        cleaner.collectGarbage();
    });
}

// The batch program beside the baseline loop (the window's per-statement
// pattern): a supplier and "Auto", all or nothing per item and statement by
// statement, and the audit of every supplier beside fetching the same rows.
// The sizes are the targets' own even with --quick: at smaller ones the
// program's start (process, attachment) would decide the ratios.
void benchBatch(const Target& target, int runs)
{
    const int supplierBills = 10000;
    auto supplier = makeDatabase({1, supplierBills, 1, 0, 5});
    const std::string value = target.databaseValue(*supplier);
    const std::string code = supplierCode(0);
    // Before each run of either side the supplier's figures are made wrong
    // again (outside the timing, old versions collected): in every bill, and
    // in one bill of a hundred, the drift a repair more often meets. The
    // loop stores every bill either way, as the window does.
    const auto spoil = [&](int everyNth) {
        Baseline baseline(value, password(), g_mode);
        baseline.spoilSupplier(code, everyNth);
        baseline.collectGarbage();
    };
    const auto baselineSupplier = [&](int everyNth) {
        spoil(everyNth);
        Baseline baseline(value, password(), g_mode);
        return timed([&] {
            baseline.recalculateSupplier(code);
            baseline.finish();
            baseline.collectGarbage();
        });
    };
    struct SupplierRow {
        bool perStatement;
        int everyNth;
    };
    for (const SupplierRow row : {SupplierRow{false, 1}, SupplierRow{false, 100}, SupplierRow{true, 1}}) {
        std::vector<std::string> arguments{"supplier", code};
        if (row.perStatement)
            arguments.push_back("--per-statement");
        compare(std::string("batch supplier") + (row.perStatement ? " --per-statement, " : ", ")
                    + std::to_string(supplierBills) + " bills, "
                    + (row.everyNth == 1 ? "every bill wrong, " : "one bill in 100 wrong, ") + target.label,
                runs, row.perStatement ? 1.10 : 0.10,
                [&] {
                    spoil(row.everyNth);
                    return timedBatch(*supplier, target, arguments);
                },
                [&] { return baselineSupplier(row.everyNth); },
                [&] { return Baseline(value, password(), g_mode).readPayables(); });
    }
    supplier.reset();

    const int negative = 1000;
    auto automatic = makeDatabase({100, 10, 1, negative, 5});
    const std::string autoValue = target.databaseValue(*automatic);
    const auto reset = [&] { Baseline(autoValue, password(), g_mode).resetNegativeBills(); };
    for (const bool perStatement : {false, true}) {
        std::vector<std::string> arguments{"auto"};
        if (perStatement)
            arguments.push_back("--per-statement");
        compare(std::string("batch auto") + (perStatement ? " --per-statement, " : ", ") + std::to_string(negative)
                    + " bills × 5 lines, " + target.label,
                runs, perStatement ? 1.10 : 0.33,
                [&] {
                    reset();
                    return timedBatch(*automatic, target, arguments);
                },
                [&] {
                    reset();
                    Baseline baseline(autoValue, password(), g_mode);
                    return timed([&] {
                        baseline.runAutomatic();
                        baseline.finish();
                        baseline.collectGarbage();
                    });
                },
                [&] { return Baseline(autoValue, password(), g_mode).readPayables(); });
    }
    automatic.reset();

    const int suppliers = 131;
    auto audit = makeDatabase({suppliers, 1000, 1, 0, 5});
    const std::string auditValue = target.databaseValue(*audit);
    // Figures right first: the preview then lists little, and the run measures the read pass.
    timedBatch(*audit, target, {"supplier", "--all"});
    compare("batch audit (supplier --all --dry-run), " + std::to_string(suppliers * 1000) + " bills, " + target.label,
            runs, 2.0, [&] { return timedBatch(*audit, target, {"supplier", "--all", "--dry-run"}, false); },
            [&] {
                Baseline baseline(auditValue, password(), g_mode);
                return timed([&] {
                    long rawBytes = 0;
                    for (int s = 0; s < suppliers; ++s) {
                        baseline.fetchSupplierBills(supplierCode(s), rawBytes);
                    }
                });
            });
}

// The audit window beside tallyfix-batch's audit of every supplier: the
// window opened by the form's opener (a connection of its own, the audit of
// every supplier and then every receiving bill on its thread, the list
// shown) against `supplier --all --dry-run` as a process of its own. The
// main window stands before the timing and goes after it: embedded, only one
// process can have the database open.
void benchAuditWindow(const Target& target, int runs, int suppliers)
{
    auto audit = makeDatabase({suppliers, 1000, 1, 0, 5});
    const std::string value = target.databaseValue(*audit);
    // Figures right first: both then list little, and measure the read pass.
    timedBatch(*audit, target, {"supplier", "--all"});
    const std::string windowFolder = audit->folder() + "/window-" + target.label;
    std::filesystem::create_directories(windowFolder);
    compare("audit window beside supplier --all --dry-run, " + std::to_string(suppliers * 1000) + " bills, "
                + target.label,
            runs, 1.2,
            [&] {
                Window window(windowFolder, value);
                return timed([&] {
                    QEventLoop ended;
                    window.form->openAudit();
                    QObject::connect(window.form->auditWindow(), &ui::AuditWindow::workEnded, &ended,
                                     &QEventLoop::quit);
                    ended.exec();
                    if (window.form->auditWindow()->items().size() > 1)
                        throw std::runtime_error("the audit window found wrong figures");
                    window.form->auditWindow()->close();
                });
            },
            [&] { return timedBatch(*audit, target, {"supplier", "--all", "--dry-run"}, false); });
}

// The window during "Auto": the longest time its event loop leaves a timer
// (standing in for the window manager's ping) unanswered, and what showing
// progress in Panel2 costs: "Auto" with the progress line shown from the
// start against the same run with it never shown, alternating.
void benchLiveness(const Target& target, int runs, int bills)
{
    auto database = makeDatabase({100, 10, 1, bills, 5});
    const std::string value = target.databaseValue(*database);
    Window window(database->folder(), value);
    Baseline resetter(value, password(), g_mode);
    double longestGap = 0;
    // The window thread's CPU time during each run: the progress line's cost
    // is its difference, which the disk's spread over whole runs hides.
    Series windowCpu[2];
    Series commandSeconds;
    const auto runAuto = [&](int progressDelay) {
        window.form->commandStatus().setProgressDelay(progressDelay);
        resetter.resetNegativeBills();
        QElapsedTimer sinceTick;
        QTimer ping;
        ping.setInterval(5);
        QObject::connect(&ping, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed() / 1e9);
            sinceTick.restart();
        });
        const double cpuBefore = threadCpuSeconds();
        double command = 0;
        const double seconds = timed([&] {
            sinceTick.start();
            ping.start();
            command = timed([&] { window.automatic(); });
            ping.stop();
            resetter.collectGarbage();
        });
        windowCpu[progressDelay == 0 ? 0 : 1].values.push_back(threadCpuSeconds() - cpuBefore);
        commandSeconds.values.push_back(command);
        return seconds;
    };
    compare("Auto with progress ÷ without, " + std::to_string(bills) + " bills, " + target.label, runs, 1.03,
            [&] { return runAuto(0); }, [&] { return runAuto(std::numeric_limits<int>::max()); });
    if (!windowCpu[0].values.empty() && !windowCpu[1].values.empty()) {
        const double share = (windowCpu[0].median() - windowCpu[1].median()) / commandSeconds.median();
        std::printf("| %-44s | %8.3f | %8.3f | %5.1f %% | < 3 %% %s |\n",
                    ("window thread's CPU, progress shown ÷ not, " + std::to_string(bills) + " bills").c_str(),
                    windowCpu[0].median(), windowCpu[1].median(), 100 * share, share < 0.03 ? "met" : "MISSED");
    }
    std::printf("| %-44s | %8.3f | | | ≤ 0.25 s %s |\n",
                ("longest unanswered ping during Auto, " + std::to_string(bills) + " bills, " + target.label)
                    .c_str(),
                longestGap, longestGap <= 0.25 ? "met" : "MISSED");
    std::fflush(stdout);
}

// "Auto" must take time in proportion to the bills it repairs: the program
// on a small and a ten times larger set of negative bills, each run on a
// fresh database; the ratio of the two sizes' median times must stay within
// 11. Each round takes the small size, then the large one, so a slow spell
// of the disk falls on both. The loop does the same on copies of its own,
// for the engine's share.
// By default the suppliers grow with the bills (20 negative bills each, every
// size), so each item's work is the same at both sizes; with fixed suppliers
// (100 × 10 bills) each supplier is recalculated ten times as often at the
// larger size, and its rows gather ten times as many record versions.
void benchGrowth(const Target& target, int smallBills, bool fixedSuppliers, int runs)
{
    const int largeBills = smallBills * 10;
    const auto shape = [fixedSuppliers](int bills) {
        return fixedSuppliers ? DataShape{100, 10, 1, bills, 5} : DataShape{bills / 20, 10, 1, bills, 5};
    };
    Series program[2], loop[2];
    for (int run = 0; run < runs; ++run) {
        for (int size = 0; size < 2; ++size) {
            const int bills = size == 0 ? smallBills : largeBills;
            double programTime = 1, loopTime = 1;
            if (g_side != "baseline") {
                auto database = makeDatabase(shape(bills));
                Window window(database->folder(), target.databaseValue(*database));
                Baseline reader(target.databaseValue(*database), password(), g_mode);
                programTime = timed([&] {
                    window.automatic();
                    reader.collectGarbage();
                });
            }
            if (g_side != "program") {
                auto database = makeDatabase(shape(bills));
                Baseline baseline(target.databaseValue(*database), password(), g_mode);
                loopTime = timed([&] {
                    baseline.runAutomatic();
                    baseline.finish();
                    baseline.collectGarbage();
                });
            }
            program[size].values.push_back(programTime);
            loop[size].values.push_back(loopTime);
            std::fprintf(stderr, "  Auto over %d negative bills, %s, run %d: program %.3f s, loop %.3f s\n", bills,
                         target.label.c_str(), run + 1, programTime, loopTime);
        }
    }
    Result growth{"Auto growth, " + std::to_string(largeBills) + " ÷ " + std::to_string(smallBills)
                      + " bills, " + target.label + (fixedSuppliers ? ", 100 suppliers" : ""),
                  program[1], program[0], {}, 11.0, {}};
    growth.ratio.values.push_back(program[1].median() / program[0].median());
    char loopNote[200];
    std::snprintf(loopNote, sizeof loopNote,
                  "(program at both sizes, medians of %d runs; the loop: %.3f ÷ %.3f s = %.2f×)", runs,
                  loop[1].median(), loop[0].median(), loop[1].median() / loop[0].median());
    growth.note = loopNote;
    print(growth);
    g_results.push_back(growth);
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void benchOpen(const test::TestDatabase& database, const Target& target, int runs)
{
    const std::string value = target.databaseValue(database);
    Window window(database.folder(), value);
    Baseline baseline(value, password(), g_mode);
    TClientDataSet& cache = *window.form->ClientDataSet1;
    QAbstractItemModel* model = window.form->DBGrid1->model();
    std::string command = supplierBillQuery();
    command.replace(command.find('?'), 1, ":PROVIDER_ID");
    const std::string code = supplierCode(0);
    long rawBytes = 0;
    long rows = 0;
    Series held;
    rows = baseline.fetchSupplierBills(code, rawBytes);
    // What a screen of the grid reads: every cell of 30 rows.
    const auto readScreen = [&](int first) {
        size_t chars = 0;
        for (int r = first; r < first + 30 && r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                chars += static_cast<size_t>(model->data(model->index(r, c), Qt::DisplayRole).toString().size());
        return chars;
    };
    compare("open " + std::to_string(rows) + " bills into the cache and grid, " + target.label, runs, 1.5,
            [&] {
                cache.Close();
                QApplication::processEvents();
                const size_t before = heapInUse();
                const double t = timed([&] {
                    cache.setCommandText(command);
                    cache.ParamByName("PROVIDER_ID").setValue(code);
                    cache.Open();
                    QApplication::processEvents();
                    if (model->rowCount() != rows || readScreen(0) == 0)
                        throw std::runtime_error("the grid does not show the bills");
                });
                held.values.push_back(static_cast<double>(heapInUse() - before));
                return t;
            },
            [&] {
                return timed([&] {
                    rows = baseline.fetchSupplierBills(code, rawBytes);
                });
            });
    const double ratio = held.median() / static_cast<double>(rawBytes);
    std::printf("  memory held by the cache: %.1f MB for %.1f MB of raw row bytes (%ld rows): %.2f× (target ≤ 3×) %s\n",
                held.median() / 1e6, rawBytes / 1e6, rows, ratio, ratio <= 3 ? "met" : "MISSED");
    // Scrolling: a screen read at random places, the rows read in place.
    std::mt19937 random(7);
    Series screen;
    for (int i = 0; i < 200; ++i) {
        const int first = static_cast<int>(random() % static_cast<unsigned>(std::max<long>(rows - 30, 1)));
        screen.values.push_back(timed([&] { readScreen(first); }) * 1e6);
    }
    std::printf("  scrolling: one screen (30 rows × %d columns) read in %.0f µs median (max %.0f µs)\n",
                model->columnCount(), screen.median(), screen.max());
    Result memory{"memory held ÷ raw row bytes, " + target.label, {}, {}, {}, 3.0, {}};
    memory.ratio.values.push_back(ratio);
    g_results.push_back(memory);
}

// Puts the benchmark's settings file beside the program, keeping the user's
// own aside until the destructor puts it back. A copy left aside by a run
// that was killed is the user's: it is put back first.
class StartupSettings {
public:
    explicit StartupSettings(const std::string& database)
        : m_settings(std::string(TALLYFIX_BIN_DIR) + "/dbxconnections.ini"), m_saved(m_settings + ".bench-saved")
    {
        if (std::filesystem::exists(m_saved))
            std::filesystem::rename(m_saved, m_settings);
        m_hadSettings = std::filesystem::exists(m_settings);
        if (m_hadSettings)
            std::filesystem::rename(m_settings, m_saved);
        std::ofstream(m_settings) << "[Vantrel]\nDriverName=Interbase\nDatabase=" << database
                                  << "\nUser_Name=SYSDBA\nPassword=" << password()
                                  << "\nSQLDialect=3\nInterbase TransIsolation=ReadCommited\n";
    }
    ~StartupSettings()
    {
        std::error_code ignored;
        std::filesystem::remove(m_settings, ignored);
        if (m_hadSettings)
            std::filesystem::rename(m_saved, m_settings, ignored);
    }
    StartupSettings(const StartupSettings&) = delete;
    StartupSettings& operator=(const StartupSettings&) = delete;

private:
    std::string m_settings;
    std::string m_saved;
    bool m_hadSettings = false;
};

// Starts `program` with our environment less the harness's Qt platform, and
// returns the seconds to its first visible window, looked for with xdotool
// (killed then: it holds nothing worth a clean end here).
double secondsToWindow(const std::string& program)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("cannot start " + program);
    double shown = -1;
    while (seconds(start, Clock::now()) < 20) {
        FILE* search = popen("xdotool search --onlyvisible --name . 2>/dev/null", "r");
        char line[64];
        const bool found = search && std::fgets(line, sizeof line, search) != nullptr;
        if (search)
            pclose(search);
        if (found) {
            shown = seconds(start, Clock::now());
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (shown < 0)
        throw std::runtime_error("the window did not show within 20 s");
    return shown;
}

// From the program's start to its window shown, on the demo database, once.
// Needs an X display (bench/run gives each measurement an Xvfb of its own).
double measureStartup()
{
    if (!std::getenv("DISPLAY"))
        throw std::runtime_error("start-up: no DISPLAY (bench/run runs it under xvfb-run)");
    test::TestDatabase demo(test::readTextFile(TALLYFIX_SOURCE_DIR "/db/demo.sql"));
    const StartupSettings settings(demo.path());
    return secondsToWindow(std::string(TALLYFIX_BIN_DIR) + "/Tallyfix");
}

// The same for an empty Qt window with the program's caption: what any Qt
// program's start costs on this machine, the start-up's yardstick.
double measureEmptyWindowStartup()
{
    if (!std::getenv("DISPLAY"))
        throw std::runtime_error("start-up: no DISPLAY (bench/run runs it under xvfb-run)");
    return secondsToWindow(std::string(TALLYFIX_BIN_DIR) + "/tallyfix_bench_empty_window");
}

std::unique_ptr<test::TestDatabase> makeDatabase(const DataShape& shape)
{
    const auto start = Clock::now();
    auto database = std::make_unique<test::TestDatabase>(generateDataSql(shape));
    std::fprintf(stderr, "  database of %d × %d bills, %d negative bills made in %.1f s\n", shape.suppliers,
                 shape.billsPerSupplier, shape.negativeBills, seconds(start, Clock::now()));
    return database;
}

// The change journal's cost: the same window with the journal on (a file in
// the database's folder) and off, run against each other.
void benchJournal(const test::TestDatabase& database, const Target& target, int runs, bool automatic,
                  const std::string& label)
{
    const std::string value = target.databaseValue(database);
    const std::string on = database.folder() + "/journal-on";
    const std::string off = database.folder() + "/journal-off";
    std::filesystem::create_directories(on);
    std::filesystem::create_directories(off);
    Window journaled(on, value, "Journal=" + on + "/journal.sqlite\n");
    Window plain(off, value, "Journal=Off\n");
    Baseline helper(value, password(), g_mode);
    const auto run = [&](Window& window) {
        if (automatic)
            helper.resetNegativeBills();
        return timed([&] {
            if (automatic)
                window.automatic();
            else
                window.supplier(supplierCode(0));
            helper.collectGarbage();
        });
    };
    compare("journal on ÷ off, " + label + ", " + target.label, runs, 1.10, [&] { return run(journaled); },
            [&] { return run(plain); });
}

// The journal's cost for the batch program: the same command with the
// journal on (a file of its own) and off, run against each other.
void benchBatchJournal(const test::TestDatabase& database, const Target& target, int runs,
                       const std::vector<std::string>& arguments, const std::string& label)
{
    const bool automatic = arguments.front() == "auto";
    const auto run = [&](const char* setting) {
        if (automatic)
            Baseline(target.databaseValue(database), password(), g_mode).resetNegativeBills();
        return timedBatch(database, target, arguments, true, setting);
    };
    compare("batch journal on ÷ off, " + label + ", " + target.label, runs, 1.15, [&] { return run("on"); },
            [&] { return run("Off"); });
}


// ---- The real program, clicked from outside ----
//
// The built program as a process of its own under an X display (bench/run
// gives one with xvfb-run), its buttons clicked with xdotool as a user's
// mouse clicks them, against the loop, each side on a fresh copy of the same
// database, alternating. The program keeps its change journal (the default),
// a fresh one beside each copy.

// A copy of a database file in a folder of its own, removed with it.
class FreshCopy {
public:
    explicit FreshCopy(const std::string& source)
        : m_folder("tallyfix-bench-copy"), m_path(m_folder.path() + "/test.fdb")
    {
        std::filesystem::copy_file(source, m_path);
    }

    const std::string& folder() const { return m_folder.path(); }
    const std::string& path() const { return m_path; }

private:
    test::TempFolder m_folder;
    std::string m_path;
};

// The program copied into a folder of its own: it reads its settings files
// from its own folder, so the benchmark's sit beside the copy and the
// build's folder is left alone.
class ProgramCopy {
public:
    ProgramCopy() : m_program(m_folder.path() + "/Tallyfix")
    {
        std::filesystem::copy_file(test::binDir() + "/Tallyfix", m_program);
    }

    // No Journal line: the journal is on, in its default place.
    void pointAt(const std::string& databaseValue) const
    {
        test::TestDatabase::writeSettings(m_folder.path(), databaseValue);
    }
    const std::string& program() const { return m_program; }

private:
    test::TempFolder m_folder{"tallyfix-bench-program"};
    std::string m_program;
};

// The ids of a process's threads.
std::set<int> threadsOf(int pid)
{
    std::set<int> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        threads.insert(std::atoi(entry.path().filename().c_str()));
    return threads;
}

bool threadAlive(int pid, int thread)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread));
}

// The program's window, once shown: its X window id.
std::string waitForWindow(test::ChildProcess& program)
{
    const auto start = Clock::now();
    const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(program.processId())
        + " --name . 2>/dev/null";
    while (seconds(start, Clock::now()) < 30) {
        if (!program.running())
            throw std::runtime_error("the program ended before its window showed");
        FILE* pipe = popen(search.c_str(), "r");
        char line[64] = {};
        const bool found = pipe && std::fgets(line, sizeof line, pipe) != nullptr;
        if (pipe)
            pclose(pipe);
        if (found)
            return std::to_string(std::atol(line));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the program's window did not show within 30 s");
}

// The middle of a widget at {left, top, width, height} of the window's
// client area, as xdotool's "mousemove --window" takes it. With no window
// manager the client area is the X window itself.
std::string pointAt(const std::string& window, const int (&widget)[4])
{
    return "mousemove --sync --window " + window + " " + std::to_string(widget[0] + widget[2] / 2) + " "
        + std::to_string(widget[1] + widget[3] / 2);
}

void xdotool(const std::string& arguments)
{
    const std::string command = "xdotool " + arguments;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("xdotool failed: " + command);
}

// The seconds from the click to the command's worker's end, and to the
// window's thread idle after it.
struct CommandTimes {
    double worker = 0;
    double windowIdle = 0;
};

// Whether the window's thread (the process's main thread) waits in poll:
// its event loop has nothing to do.
bool windowThreadWaits(int pid)
{
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    return where.find("poll") != std::string::npos;
}

// After the worker's end the window's thread still closes the journal's
// run, shows the summary and ends the connection's transaction: the
// seconds from `start` to the moment its event loop went idle and stayed
// so for 100 ms (the command's 100 ms timer stopped with the worker).
double windowIdleAfter(int pid, Clock::time_point start)
{
    bool idle = false;
    auto idleSince = Clock::now();
    while (true) {
        const auto now = Clock::now();
        if (!windowThreadWaits(pid))
            idle = false;
        else if (!idle) {
            idle = true;
            idleSince = now;
        } else if (seconds(idleSince, now) >= 0.1) {
            return seconds(start, idleSince);
        }
        if (seconds(start, now) > 3600)
            throw std::runtime_error("the window did not go idle after the command");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Clicks a button and waits for the command it starts to end. The program
// runs a command on a worker thread of its own, started by the click and
// ended with the command: the first thread that was not there before the
// click. The engine starts threads of its own during a command (at its
// first writes, the journal's at the end), but those stay. The pointer is
// moved first, outside the timing; the click's own xdotool is inside it
// (some milliseconds).
CommandTimes clickAndWaitForCommand(test::ChildProcess& program, const std::string& window, const int (&button)[4])
{
    const int pid = program.processId();
    xdotool(pointAt(window, button));
    const std::set<int> before = threadsOf(pid);
    const auto start = Clock::now();
    xdotool("click 1");
    int worker = 0;
    while (worker == 0) {
        for (int thread : threadsOf(pid))
            if (!before.count(thread)) {
                worker = thread;
                break;
            }
        if (worker == 0 && seconds(start, Clock::now()) > 10)
            throw std::runtime_error("the click started no command within 10 s");
        if (!program.running())
            throw std::runtime_error("the program ended during the command");
    }
    while (threadAlive(pid, worker))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    CommandTimes times;
    times.worker = seconds(start, Clock::now());
    times.windowIdle = windowIdleAfter(pid, start);
    return times;
}

// The seconds of one side's run, the tables it left and the transactions
// it started.
struct OutsideRun {
    double seconds = 0;
    double toWindowIdle = 0;  // the program's: to its window idle after the command
    TableContents tables;
    long transactions = 0;
};

// The next transaction's number in a fresh copy of `source`, before any run.
long firstTransaction(const std::string& source)
{
    return Baseline(source, password(), g_mode).nextTransaction();
}

// The clean-up read of every table after a run (inside the measurement, as
// in every row), then the tables read for the comparison (outside it). The
// transactions counted include the few of this reader's start and of the
// loop's own attachment.
OutsideRun finishOutsideRun(const std::string& databaseValue, CommandTimes command, long firstTransaction)
{
    Baseline reader(databaseValue, password(), g_mode);
    OutsideRun run;
    run.transactions = reader.nextTransaction() - firstTransaction;
    const double cleanUp = timed([&] { reader.collectGarbage(); });
    run.seconds = command.worker + cleanUp;
    run.toWindowIdle = command.windowIdle + cleanUp;
    run.tables = reader.readPayables();
    return run;
}

// What is done to the program's window: returns the command's times.
using OutsideCommand = std::function<CommandTimes(test::ChildProcess& program, const std::string& window)>;

// One run of the program on a fresh copy: started, its window waited for,
// the command clicked and waited for, the program closed as its window
// closes (SIGTERM), then the clean-up read.
OutsideRun runProgramOutside(const ProgramCopy& copy, const std::string& source, const Target& target,
                             const OutsideCommand& command)
{
    const FreshCopy database(source);
    const std::string value = target.fileValue(database.path());
    copy.pointAt(value);
    CommandTimes seconds;
    {
        test::ChildProcess program({copy.program()}, database.folder() + "/program.log",
                                   {"XDG_DATA_HOME=" + database.folder() + "/data"});
        if (!program.started())
            throw std::runtime_error("cannot start " + copy.program());
        const std::string window = waitForWindow(program);
        // The window shows once its connection is open; a moment to settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seconds = command(program, window);
        program.stop(std::chrono::seconds(30));
    }
    return finishOutsideRun(value, seconds, firstTransaction(source));
}

OutsideRun runLoopOutside(const std::string& source, const Target& target,
                          const std::function<void(Baseline&)>& loop)
{
    const FreshCopy database(source);
    const std::string value = target.fileValue(database.path());
    CommandTimes seconds;
    {
        Baseline baseline(value, password(), g_mode);
        seconds.worker = timed([&] {
            loop(baseline);
            baseline.finish();
        });
    }
    return finishOutsideRun(value, seconds, firstTransaction(source));
}

// The program from outside against the loop, each on a fresh copy of `source`.
void compareOutside(const std::string& name, const std::string& source, const Target& target, int runs,
                    const OutsideCommand& command, const std::function<void(Baseline&)>& loop)
{
    const ProgramCopy copy;
    // Each side's tables, read from its copy before the copy went.
    TableContents lastTables;
    Series programTransactions, loopTransactions, toWindowIdle;
    const Result result = compare(name, runs, 1.10,
            [&] {
                OutsideRun run = runProgramOutside(copy, source, target, command);
                lastTables = std::move(run.tables);
                programTransactions.values.push_back(double(run.transactions));
                toWindowIdle.values.push_back(run.toWindowIdle);
                return run.seconds;
            },
            [&] {
                OutsideRun run = runLoopOutside(source, target, loop);
                lastTables = std::move(run.tables);
                loopTransactions.values.push_back(double(run.transactions));
                return run.seconds;
            },
            [&] { return std::move(lastTables); });
    std::printf("  transactions started per run (median): program %.0f, loop %.0f\n", programTransactions.median(),
                loopTransactions.median());
    std::fflush(stdout);
    // The same runs, the program's time taken to its window idle.
    Result idle{name + ", to the window idle", toWindowIdle, result.baseline, {}, 1.10, "(the runs above)"};
    for (size_t i = 0; i < toWindowIdle.values.size(); ++i)
        idle.ratio.values.push_back(toWindowIdle.values[i] / result.baseline.values[i]);
    print(idle);
    g_results.push_back(idle);
}

// The window's buttons, {left, top, width, height} in its client area.
constexpr int kAutoButton[] = {592, 12, 41, 22};     // SpeedButton2
constexpr int kSupplierButton[] = {210, 10, 111, 25}; // SpeedButton1
constexpr int kSupplierEdit[] = {88, 11, 121, 21};    // Edit1

// "Auto" and the supplier command from outside, against the loop.
void benchOutside(const Target& target, int runs, int negativeBills, int supplierBills)
{
    {
        auto automatic = makeDatabase({negativeBills / 10, 10, 1, negativeBills, 5});
        compareOutside("outside: Auto, " + std::to_string(negativeBills) + " bills × 5 lines, journal on, "
                           + target.label,
                       automatic->path(), target, runs,
                       [](test::ChildProcess& program, const std::string& window) {
                           return clickAndWaitForCommand(program, window, kAutoButton);
                       },
                       [](Baseline& loop) { loop.runAutomatic(); });
    }
    auto supplier = makeDatabase({1, supplierBills, 1, 0, 5});
    const std::string code = supplierCode(0);
    // The window stores every bill, right or wrong, as the loop does.
    compareOutside("outside: supplier, " + std::to_string(supplierBills) + " bills, journal on, " + target.label,
                   supplier->path(), target, runs,
                   [&code](test::ChildProcess& program, const std::string& window) {
                       xdotool(pointAt(window, kSupplierEdit) + " click 1 key ctrl+a type " + code);
                       return clickAndWaitForCommand(program, window, kSupplierButton);
                   },
                   [&code](Baseline& loop) { loop.recalculateSupplier(code); });
}

} // namespace
} // namespace tallyfix::bench

int main(int argc, char** argv)
{
    using namespace tallyfix::bench;
    // The program's own window in this process needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Tallyfix");
    tallyfix::initFloatingPoint();
    unsetenv("QT_QPA_PLATFORM");
    // The window keeps a change journal unless told otherwise: this run's go
    // to a folder of its own, never to the account's.
    const std::string dataFolder = tallyfix::test::makeTempFolder("tallyfix-bench-data");
    setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);

    int runs = 5;
    bool quick = false;
    bool startupOnce = false;
    bool emptyStartupOnce = false;
    std::string only;  // "supplier", "auto", "open", "growth", "liveness", "batch", "audit-window" or "journal": that benchmark alone
    std::string onlyTarget;  // "embedded" or "server": that one alone
    bool fixedSuppliers = false;  // growth over the same 100 suppliers at both sizes
    int growthBills = 0;          // the smaller size of the growth (the larger is ten times it)
    int calibrationPasses = 3;    // passes of each commit way before the supplier rows
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--quick")
            quick = true;
        else if (arg == "--startup-once")
            startupOnce = true;
        else if (arg == "--startup-once-empty")
            emptyStartupOnce = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--side" && i + 1 < argc)
            g_side = argv[++i];
        else if (arg == "--growth-bills" && i + 1 < argc)
            growthBills = std::atoi(argv[++i]);
        else if (arg == "--calibration-passes" && i + 1 < argc)
            calibrationPasses = std::atoi(argv[++i]);
        else if (arg == "--growth-fixed-suppliers")
            fixedSuppliers = true;
        else if (arg == "--target" && i + 1 < argc)
            onlyTarget = argv[++i];
    }
    const int big = quick ? 2000 : 10000;
    const int open = quick ? 10000 : 100000;
    try {
        if (startupOnce) {
            // One figure: bench/run runs each under a display of its own and
            // takes the median over the runs.
            std::printf("startup-seconds %.3f\n", measureStartup());
            return 0;
        }
        if (emptyStartupOnce) {
            std::printf("startup-seconds %.3f\n", measureEmptyWindowStartup());
            return 0;
        }
        std::vector<Target> targets{{"embedded", [](const tallyfix::test::TestDatabase& d) { return d.path(); },
                                     [](const std::string& file) { return file; }}};
        if (!tallyfix::test::serverAddress().empty())
            targets.push_back({"server", [](const tallyfix::test::TestDatabase& d) { return d.serverPath(); },
                               [](const std::string& file) { return tallyfix::test::serverAddress() + ":" + file; }});
        else
            std::printf("(no server: set TALLYFIX_TEST_SERVER, see bench/run)\n");
        if (!onlyTarget.empty())
            std::erase_if(targets, [&](const Target& target) { return target.label != onlyTarget; });

        const auto wanted = [&only](const char* name) { return only.empty() || only == name; };
        std::unique_ptr<tallyfix::test::TestDatabase> small, large, automatic, bills;
        if (wanted("supplier")) {
            small = makeDatabase({1, 1000, 1, 0, 5});
            calibrate(*small, calibrationPasses);
            large = makeDatabase({1, big, 1, 0, 5});
        }
        if (wanted("auto"))
            automatic = quick ? makeDatabase({20, 10, 1, 200, 5}) : makeDatabase({100, 10, 1, 1000, 5});
        if (wanted("open"))
            bills = makeDatabase({1, open, 1, 0, 5});
        std::unique_ptr<tallyfix::test::TestDatabase> journalSupplier, journalAuto;
        // "batch-journal": the journal's rows of tallyfix-batch all or nothing alone.
        const bool batchJournalOnly = only == "batch-journal";
        if (wanted("journal") || batchJournalOnly) {
            journalSupplier = makeDatabase({1, 1000, 1, 0, 5});
            journalAuto = quick ? makeDatabase({20, 10, 1, 200, 5}) : makeDatabase({100, 10, 1, 1000, 5});
        }
        std::printf("| %-44s | %-24s | %-24s | %-20s | target |\n", "benchmark", "program, s (min–max)",
                    "baseline, s (min–max)", "ratio (min–max)");
        std::printf("|---|---|---|---|---|\n");
        for (const Target& target : targets) {
            if (small) {
                benchSupplier(*small, target, 1000, runs);
                benchSupplier(*large, target, big, runs);
            }
            if (automatic)
                benchAutomatic(*automatic, target, runs, quick ? 200 : 1000);
            if (bills)
                benchOpen(*bills, target, runs);
            if (wanted("growth"))
                benchGrowth(target, growthBills ? growthBills : quick ? 200 : 2000, fixedSuppliers, runs);
            if (wanted("batch"))
                benchBatch(target, runs);
            if (wanted("audit-window"))
                benchAuditWindow(target, runs, quick ? 20 : 131);
            // Only when asked for: it needs an X display (bench/run gives it one).
            if (only == "outside")
                benchOutside(target, runs, quick ? 200 : 1000, 1000);
            if (wanted("liveness") && target.label == "embedded")
                benchLiveness(target, runs, quick ? 500 : 5000);
            if (journalSupplier) {
                if (!batchJournalOnly) {
                    benchJournal(*journalSupplier, target, runs, false, "supplier recalculation, 1000 bills");
                    benchJournal(*journalAuto, target, runs, true,
                                 "Auto, " + std::to_string(quick ? 200 : 1000) + " bills × 5 lines + suppliers");
                }
                const std::string autoLabel = std::to_string(quick ? 200 : 1000) + " bills × 5 lines";
                benchBatchJournal(*journalSupplier, target, runs, {"supplier", supplierCode(0)},
                                  "supplier, 1000 bills");
                benchBatchJournal(*journalAuto, target, runs, {"auto"}, "auto, " + autoLabel);
                if (!batchJournalOnly)
                    benchBatchJournal(*journalAuto, target, runs, {"auto", "--per-statement"},
                                      "auto --per-statement, " + autoLabel);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
