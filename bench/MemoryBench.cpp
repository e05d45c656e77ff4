// The memory of the window's supplier command: the supplier's code typed
// into Edit1 and SpeedButton1 clicked on the real window (Qt's offscreen
// platform), on a supplier of many bills, with the change journal on (a file
// of its own) and off. Measured against the bytes of the row values the
// supplier's bills occupy (texts by length, numbers by size, as the
// baseline's fetch counts them):
// - held: the heap in use after the command (the grid still showing every
//   bill) less the heap in use before it;
// - peak: the most heap in use seen during the command (sampled every
//   millisecond by a thread of its own) less the heap before it.
// Heap in use is glibc's mallinfo2: the bytes of chunks handed out, those in
// mapped chunks (large blocks) included.
//   tallyfix_bench_memory [--bills 100000] [--quick] [--target embedded|server] [--journal on|off]

#include "Baseline.h"
#include "CommandClick.h"
#include "DataGenerator.h"

#include "support/Process.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "ui/DBGrid.h"
#include "ui/FrmTallyfix.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tallyfix::bench {
namespace {

constexpr double kHeldTarget = 2.0;
constexpr double kPeakTarget = 3.0;

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The freed memory glibc keeps is not in use; trimming it first only makes
// the resident size beside the figures mean the same.
size_t settledHeapInUse()
{
    malloc_trim(0);
    return heapInUse();
}

size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The most heap in use while it lives, read every millisecond.
class PeakSampler {
public:
    PeakSampler() : m_peak(heapInUse()), m_thread([this] { sample(); }) {}
    ~PeakSampler() { stop(); }
    size_t stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    void sample()
    {
        while (m_running) {
            m_peak = std::max(m_peak.load(), heapInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<size_t> m_peak;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// The real window on the database, as a user opens it.
class Window {
public:
    Window(const std::string& folder, const std::string& databaseValue, const std::string& journalSetting)
    {
        test::TestDatabase::writeSettings(folder, databaseValue, journalSetting);
        form = std::make_unique<TFormTallyfix>(QString::fromStdString(folder));
        form->setQueryFilePath(folder + "/123.TXT");
        form->show();
        QApplication::processEvents();
    }

    // The supplier command; an error box stops the benchmark.
    void supplier(const std::string& code)
    {
        form->Edit1->setText(QString::fromStdString(code));
        clickCommand(*form->SpeedButton1);
        QApplication::processEvents();
    }
    int gridRows() const { return form->DBGrid1->model()->rowCount(); }

    std::unique_ptr<TFormTallyfix> form;
};

struct Figures {
    double held = 0;     // bytes
    double peak = 0;     // bytes
    double resident = 0; // bytes, the process's resident size after less before
    double seconds = 0;
};

// One command on a window of its own: the window made and shown first, its
// heap then taken as the "before".
Figures measureCommand(const std::string& folder, const std::string& databaseValue,
                       const std::string& journalSetting, const std::string& code, long rows)
{
    Window window(folder, databaseValue, journalSetting);
    const size_t before = settledHeapInUse();
    const size_t residentBefore = residentBytes();
    PeakSampler sampler;
    const auto start = std::chrono::steady_clock::now();
    window.supplier(code);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t peak = sampler.stop();
    const size_t after = settledHeapInUse();
    if (window.gridRows() != rows)
        throw std::runtime_error("the grid does not show the supplier's bills");
    return {double(after) - double(before), double(peak) - double(before),
            double(residentBytes()) - double(residentBefore), seconds};
}

void printRow(const std::string& name, const Figures& f, long rawBytes)
{
    const double held = f.held / double(rawBytes);
    const double peak = f.peak / double(rawBytes);
    std::printf("| %-46s | %7.1f | %7.1f | %5.2f× | %s | %5.2f× | %s | %7.1f | %6.1f |\n", name.c_str(),
                f.held / 1e6, f.peak / 1e6, held, held <= kHeldTarget ? "met   " : "MISSED", peak,
                peak <= kPeakTarget ? "met   " : "MISSED", f.resident / 1e6, f.seconds);
    std::fflush(stdout);
}

struct Options {
    int bills = 100000;
    std::string target;  // "embedded" or "server"; both when empty
    std::string journal; // "on" or "off"; both when empty
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bills" && i + 1 < argc)
            options.bills = std::atoi(argv[++i]);
        else if (arg == "--quick")
            options.bills = 10000;
        else if (arg == "--target" && i + 1 < argc)
            options.target = argv[++i];
        else if (arg == "--journal" && i + 1 < argc)
            options.journal = argv[++i];
        else
            throw std::runtime_error("unknown argument " + arg);
    }
    return options;
}

int run(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    test::TestDatabase database(generateDataSql({1, options.bills, 1, 0, 5}));
    std::fprintf(stderr, "  database of %d bills made in %.1f s\n", options.bills,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const std::string code = supplierCode(0);

    struct Target {
        std::string label;
        std::string value;
    };
    std::vector<Target> targets{{"embedded", database.path()}};
    if (!test::serverAddress().empty())
        targets.push_back({"server", database.serverPath()});
    std::printf("\nThe window's supplier command, %d bills (held and peak: heap in use less before the "
                "command, MB; targets ≤ %.0f× and ≤ %.0f× the row values)\n\n",
                options.bills, kHeldTarget, kPeakTarget);
    std::printf("| %-46s | held MB | peak MB | held ÷ values | | peak ÷ values | | RSS MB | s |\n", "run");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Target& target : targets) {
        if (!options.target.empty() && options.target != target.label)
            continue;
        Baseline baseline(target.value, test::testPassword(), CommitMode::AutoCommit);
        long rawBytes = 0;
        const long rows = baseline.fetchSupplierBills(code, rawBytes);
        std::fprintf(stderr, "  %s: %ld bills, %.1f MB of row values\n", target.label.c_str(), rows, rawBytes / 1e6);
        for (const bool journaled : {true, false}) {
            if (!options.journal.empty() && options.journal != (journaled ? "on" : "off"))
                continue;
            // Every run finds every bill's figures wrong, as the first did.
            baseline.spoilSupplier(code, 1);
            const std::string folder = database.folder() + "/" + target.label + (journaled ? "-journal" : "-plain");
            std::filesystem::create_directories(folder);
            const std::string setting = journaled ? "Journal=" + folder + "/journal.sqlite\n" : "Journal=Off\n";
            const Figures figures = measureCommand(folder, target.value, setting, code, rows);
            printRow(std::string("supplier, journal ") + (journaled ? "on" : "off") + ", " + target.label, figures,
                     rawBytes);
        }
    }
    std::printf("\n(row values: %s)\n", "texts by length, numbers by size, as fetched by the client library");
    return 0;
}

} // namespace
} // namespace tallyfix::bench

int main(int argc, char** argv)
{
    // The program's own window in this process needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Tallyfix");
    tallyfix::initFloatingPoint();
    unsetenv("QT_QPA_PLATFORM");
    // Nothing of this run goes to the account's own journal.
    const std::string dataFolder = tallyfix::test::makeTempFolder("tallyfix-bench-memory");
    setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
    int status = 1;
    try {
        status = tallyfix::bench::run(tallyfix::bench::parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
    }
    std::filesystem::remove_all(dataFolder);
    return status;
}
