// The history window's models over a large change journal: 100,000 runs of
// one database holding 1,000,000 cells, the newest run 100,000 of them.
// Times opening the models' first page (the runs list and the newest run's
// cells, as the window first shows them), jumping to the last row of each,
// and reading every row of the large run in order. The journal is made by
// the program's own Journal (its schema), then filled in one SQLite
// transaction of plain inserts, which is far quicker than recording runs.
//   tallyfix_bench_history [--runs 5] [--keep FILE]

#include "journal/Journal.h"
#include "journal/Sqlite.h"
#include "ui/DataText.h"
#include "ui/history/RunCellsModel.h"
#include "ui/history/RunListModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tallyfix;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kRuns = 100000;
constexpr int64_t kCells = 1000000;
constexpr int64_t kLargeRunCells = 100000;
// Stands in for the rows a window shows at once; no view is created here.
constexpr int kVisibleRows = 30;
// Written to every run and used again as the filter in measure(), so both must use the same text.
const char* const kDatabase = "bench:/payables.fdb";

// The runs before the last share what the last leaves, one item each.
void fill(const std::string& path)
{
    { journal::Journal make(path); }
    // The Journal above lives only in its own block, so it has created the schema and is gone
    // before this second connection opens the file.
    journal::SqliteDatabase db(path, false);
    // No waiting for the disk: a crash could spoil the file, but its contents can be generated
    // again.
    db.exec("PRAGMA synchronous = OFF");
    // Without this, SQLite would commit each insert as a transaction of its own.
    db.exec("BEGIN");
    journal::SqliteStatement run = db.prepare(
        "INSERT INTO runs (id, program, command, item, database_name, account, process, outcome, ended) "
        "VALUES (?, 'tallyfix-batch', 'supplier', ?, ?, 'clerk', 1, 'done', strftime('%Y-%m-%d %H:%M:%fZ', 'now'))");
    journal::SqliteStatement item =
        db.prepare("INSERT INTO items (id, run, position, kind, key, state) VALUES (?, ?, ?, 'supplier', ?, 'done')");
    journal::SqliteStatement cell = db.prepare(
        "INSERT INTO cells (item, table_name, key1_column, key1, column_name, before_known, before, after, exact, state) "
        "VALUES (?, 'PAY_MASTER', 'MASTERBILLID', ?, 'OVER_PAY', 1, ?, ?, 1, 'written')");
    // Integer division: 900,000 / 99,999 gives 9 cells for each small run, so the total comes to
    // 999,991.
    const int64_t smallCells = (kCells - kLargeRunCells) / (kRuns - 1);
    // Counts on across all runs, as item ids are assigned here and the cells refer to them.
    int64_t itemId = 0;
    // Adds one item and its cells. The item row goes in first because each cell names its id; the
    // statements are shared by all calls, so each is reset after its step before SQLite accepts
    // new bindings.
    const auto addCells = [&](int64_t runId, int64_t count, int64_t position) {
        ++itemId;
        item.bindInt(1, itemId).bindInt(2, runId).bindInt(3, position).bindText(4, "S" + std::to_string(runId));
        item.step();
        item.reset();
        for (int64_t i = 0; i < count; ++i) {
            cell.bindInt(1, itemId).bindText(2, "PM" + std::to_string(itemId) + "-" + std::to_string(i));
            // Before and after always differ: cell 3 goes from 3 to 3.5.
            cell.bind(3, FieldValue(double(i))).bind(4, FieldValue(i + 0.5));
            cell.step();
            cell.reset();
        }
    };
    // The last id, 100,000, becomes the large run: 100 items of 1,000 cells at positions 0 to 99,
    // all with the same key. Its cell count must stay a multiple of 1,000 to come out exact.
    for (int64_t id = 1; id <= kRuns; ++id) {
        run.bindInt(1, id).bindText(2, "S" + std::to_string(id)).bindText(3, kDatabase);
        run.step();
        run.reset();
        if (id < kRuns)
            addCells(id, smallCells, 0);
        else
            for (int64_t position = 0; position < kLargeRunCells / 1000; ++position)
                addCells(id, 1000, position);
    }
    db.exec("COMMIT");
}

double seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds for one round; main() takes the median of each field over the rounds.
struct Times {
    double firstPage = 0;
    double toTheEnd = 0;
    double everyRow = 0;
};

void readRows(const QAbstractItemModel& model, int first, int last)
{
    // Both ends are inclusive, so an empty model, which gives a last row of -1, reads nothing. The
    // values are dropped: only the cost of asking the model for them counts.
    for (int row = first; row <= last; ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            (void)model.data(model.index(row, column));
}

Times measure(const std::string& path)
{
    Times times;
    const ui::DataText text("UTF8");
    // The clock starts before the journal is opened, so the first page includes opening the file
    // and building both models. Each round makes these objects anew, and nothing they hold carries
    // over to the next.
    auto start = std::chrono::steady_clock::now();
    journal::Journal journal(path);
    ui::RunListModel runs(journal, text, journal::RunQuery{kDatabase, {}, {}, {}});
    readRows(runs, 0, std::min(runs.rowCount(), kVisibleRows) - 1);
    ui::RunCellsModel cells(journal, text);
    // Relies on the list putting the newest run at row 0; the cell count checked at the end shows
    // whether it was the large one.
    cells.setRun(runs.runAt(0)->id);
    readRows(cells, 0, std::min(cells.rowCount(), kVisibleRows) - 1);
    times.firstPage = seconds(start);

    start = std::chrono::steady_clock::now();
    // Rows 99,970 to 99,999, read from the models that have already served their first page, so
    // this times the jump alone and not the opening.
    readRows(runs, runs.rowCount() - kVisibleRows, runs.rowCount() - 1);
    readRows(cells, cells.rowCount() - kVisibleRows, cells.rowCount() - 1);
    times.toTheEnd = seconds(start);

    // Runs on the same models, after their first and last rows have been read; the order of the
    // three timings is part of what they measure.
    start = std::chrono::steady_clock::now();
    readRows(cells, 0, cells.rowCount() - 1);
    times.everyRow = seconds(start);
    // Checked after the clocks have stopped, so it adds nothing to the times. It also catches a
    // kept file whose sizes differ from the constants above.
    if (runs.rowCount() != kRuns || cells.rowCount() != kLargeRunCells) {
        std::fprintf(stderr, "the journal holds %d runs, the newest %d cells\n", runs.rowCount(), cells.rowCount());
        std::exit(1);
    }
    return times;
}

double median(std::vector<double> values)
{
    // Sorts its own copy, leaving the caller's order alone. The list must not be empty; an even
    // count gives the upper middle value, so 4 rounds yield the third smallest.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int rounds = 5;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // At least one round, which median() needs; text that is not a number becomes 0 and then
        // 1. Arguments not known here are passed over.
        if (arg == "--runs" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keep" && i + 1 < argc)
            keep = argv[++i];
    }
    // The process id keeps two benchmarks running at once out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("tallyfix-bench-history-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = keep.empty() ? (folder / "journal.sqlite").string() : keep;
    // An existing kept file is measured as it is, saving the fill on later runs. A kept path that
    // does not exist yet is filled first.
    if (keep.empty() || !fs::exists(keep)) {
        const auto start = std::chrono::steady_clock::now();
        fill(path);
        std::printf("journal of %lld runs, %lld cells made in %.1f s\n", (long long)kRuns, (long long)kCells,
                    seconds(start));
    }
    std::vector<double> first, end, every;
    for (int round = 0; round < rounds; ++round) {
        const Times times = measure(path);
        first.push_back(times.firstPage);
        end.push_back(times.toTheEnd);
        every.push_back(times.everyRow);
    }
    // The limit stands both in the printed text and in the comparison, so change them together.
    std::printf("| history: first page (runs and the newest run's cells) | %.3f s | ≤ 0.3 s %s |\n", median(first),
                median(first) <= 0.3 ? "met" : "MISSED");
    std::printf("| history: last rows of both lists                       | %.3f s | |\n", median(end));
    std::printf("| history: every row of a 100,000-cell run               | %.3f s | |\n", median(every));
    std::error_code ignored;
    // The error_code form does not throw when removal fails. A journal kept elsewhere is
    // untouched.
    fs::remove_all(folder, ignored);
    // A missed target shows only in the table; the exit status is still 0.
    return 0;
}
