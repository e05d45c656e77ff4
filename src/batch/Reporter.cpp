/*
 * Turns the result of each ended item into messages, rows of a CSV report and totals for one
 * summary line. The constructor opens the report and writes its header, expectItems() feeds the
 * progress total, and itemEnded() passes a result to the failure message or the preview, then to
 * the report, the counters and the progress line. finish() comes last, since it reads the totals
 * and checks that the report was written. The progress line is cleared before other text is
 * printed, as both may share a terminal.
 */
#include "batch/Reporter.h"

#include "batch/Options.h"
#include "data/Exception.h"
#include "recalc/Csv.h"
#include "recalc/ValueText.h"

#include <cstdio>

namespace tallyfix::batch {

namespace {

using recalc::CellChange;
using recalc::ItemKind;
using recalc::kindName;

const char* outcomeText(run::ItemOutcome outcome)
{
    switch (outcome) {
    case run::ItemOutcome::Planned: return "planned";
    case run::ItemOutcome::Written: return "written";
    case run::ItemOutcome::Failed: return "failed";
    }
    return "";
}

// A message on one line: its CR LF breaks (the driver's) become " / ".
std::string oneLine(std::string message)
{
    // The search goes on from the replaced spot, where " / " holds no break to match again. A lone
    // CR or LF is left to the loop below, which makes it a space.
    for (size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at))
        message.replace(at, 2, " / ");
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    return message;
}

std::string previewValue(const std::optional<FieldValue>& value)
{
    return value ? recalc::exactText(*value) : "?";
}

std::string plural(size_t count, const char* one, const char* many)
{
    return groupedNumber(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string groupedNumber(size_t number)
{
    std::string digits = std::to_string(number);
    // Commas go in from the right, so the positions still to come do not shift: 1204567 becomes
    // 1204,567 and then 1,204,567.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

Reporter::Reporter(const Options& options)
    : m_dryRun(options.dryRun), m_knowsValuesBefore(options.dryRun || !options.reportPath.empty()),
      m_reportPath(options.reportPath), m_start(std::chrono::steady_clock::now())
{
    // Without a path the stream stays closed, and reportRows() and finish() take is_open() as the
    // sign that a report is wanted.
    if (m_reportPath.empty())
        return;
    m_report.open(m_reportPath, std::ios::binary | std::ios::trunc);
    if (!m_report)
        throw EUsage("cannot create the report file '" + m_reportPath + "'");
    m_report << recalc::csvRecord(
        {"item kind", "item key", "table", "row key", "column", "value before", "value after", "outcome"});
}

Reporter::~Reporter() = default;

void Reporter::expectItems(size_t count)
{
    m_progress.addToTotal(count);
}

void Reporter::itemEnded(const run::ItemResult& result)
{
    // A failed item is listed instead of previewed, in a dry run too.
    if (result.outcome == run::ItemOutcome::Failed)
        listFailure(result);
    else if (m_dryRun)
        preview(result);
    reportRows(result);
    count(result);
    m_progress.itemDone();
}

void Reporter::preview(const run::ItemResult& result)
{
    // The item's heading waits for the first cell that would change, so an item without changes
    // prints nothing.
    bool headed = false;
    for (const CellChange& cell : result.cells) {
        if (!run::changesStoredValue(cell))
            continue;
        m_progress.clear();
        if (!headed)
            std::printf("%s %s\n", kindName(result.kind), result.key.c_str());
        headed = true;
        std::printf("  %s %s %s: %s -> %s\n", cell.table.c_str(), cell.row.text().c_str(), cell.column.c_str(),
                    previewValue(cell.before).c_str(), previewValue(cell.after).c_str());
    }
}

void Reporter::listFailure(const run::ItemResult& result)
{
    m_progress.clear();
    std::fprintf(stderr, "failed: %s %s: %s\n", kindName(result.kind), result.key.c_str(),
                 oneLine(result.error).c_str());
    std::fflush(stderr);
    // Kept for finish(), which names it when the run was stopped.
    m_lastFailure = std::string(kindName(result.kind)) + " " + result.key + ": " + oneLine(result.error);
}

// One row per changed cell; a failed item also gets a row of its own when
// none of its cells shows the failure.
void Reporter::reportRows(const run::ItemResult& result)
{
    if (!m_report.is_open())
        return;
    const std::string failed = "failed: " + oneLine(result.error);
    const auto row = [&](const std::string& table, const std::string& rowKey, const std::string& column,
                         const std::string& before, const std::string& after, const std::string& outcome) {
        m_report << recalc::csvRecord({kindName(result.kind), result.key, table, rowKey, column, before, after, outcome});
    };
    bool failureShown = false;
    for (size_t i = 0; i < result.cells.size(); ++i) {
        const CellChange& cell = result.cells[i];
        if (!run::changesStoredValue(cell))
            continue;
        std::string outcome = outcomeText(result.outcome);
        if (result.outcome == run::ItemOutcome::Failed) {
            // The first cellsWritten cells, unchanged ones included, were written before the
            // failure: with 3 cells and cellsWritten 1, cell 0 reads "written" while cells 1 and 2
            // carry the error.
            const bool written = i < result.cellsWritten;
            outcome = written ? "written" : failed;
            failureShown = failureShown || !written;
        }
        row(cell.table, cell.row.text(), cell.column, recalc::csvValueText(cell.before),
            recalc::csvValueText(cell.after), outcome);
    }
    if (result.outcome == run::ItemOutcome::Failed && !failureShown)
        row({}, {}, {}, {}, {}, failed);
}

void Reporter::count(const run::ItemResult& result)
{
    // A failed item adds to m_failed alone; its cells enter neither the changed nor the right
    // values, even if some were written.
    if (result.outcome == run::ItemOutcome::Failed) {
        ++m_failed;
        return;
    }
    size_t changed = 0;
    for (const CellChange& cell : result.cells)
        run::changesStoredValue(cell) ? ++changed : ++m_valuesRight;
    m_valuesChanged += changed;
    const bool supplier = result.kind == ItemKind::Supplier;
    ++(supplier ? m_suppliersDone : m_billsDone);
    if (changed > 0)
        ++(supplier ? m_suppliersChanged : m_billsChanged);
}

void Reporter::finish(const std::string& command, bool stopped, const std::string& note)
{
    m_progress.clear();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::string line = m_dryRun ? "would change " : "changed ";
    line += plural(m_valuesChanged, "value", "values") + " in " + plural(m_billsChanged, "receiving bill", "receiving bills")
            + " and " + plural(m_suppliersChanged, "supplier", "suppliers");
    // Without a report a run does not read the cells it overwrites.
    if (m_knowsValuesBefore)
        line += "; " + plural(m_valuesRight, "value", "values") + " already right";
    if (m_failed > 0)
        line += "; " + plural(m_failed, "item", "items") + " failed";
    if (stopped)
        line += "; stopped at " + m_lastFailure;
    char time[32];
    std::snprintf(time, sizeof time, " (%.1f s)", seconds);
    std::printf("%s: %s%s%s\n", command.c_str(), line.c_str(), time, note.c_str());
    std::fflush(stdout);
    if (m_report.is_open()) {
        // A write error may show only when the buffered rows go out, so the flush comes before the
        // test. The summary line is already printed by then.
        m_report.flush();
        if (!m_report)
            throw EStreamError("the report file '" + m_reportPath + "' could not be written whole");
    }
}

} // namespace tallyfix::batch
