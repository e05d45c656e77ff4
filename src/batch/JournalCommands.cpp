#include "batch/JournalCommands.h"

#include "batch/BatchRun.h"
#include "data/Exception.h"
#include "journal/JournalText.h"
#include "journal/Resume.h"
#include "run/Resume.h"
#include "journal/Undo.h"
#include "recalc/CommandNames.h"

#include <cstdio>
#include <fstream>

namespace tallyfix::batch {

namespace {

void printLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void writeReport(const std::string& path, const std::string& csv)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw EStreamError("cannot create the report file '" + path + "'");
    file << csv;
    file.flush();
    if (!file)
        throw EStreamError("the report file '" + path + "' could not be written whole");
}

} // namespace

// Without a run: every run, oldest first, one a line. With one: its cells in
// the order written, or as CSV into the report file.
void listJournal(BatchRun& run)
{
    journal::Journal& journal = run.journal().journal();
    if (!run.runArgument()) {
        for (const journal::RunSummary& summary : journal.runs())
            printLine(journal::runLine(summary));
        return;
    }
    const std::vector<journal::JournalCell> cells = journal.cells(run.runArgument());
    if (!run.options().reportPath.empty()) {
        writeReport(run.options().reportPath, journal::cellsCsv(cells));
        return;
    }
    printLine(journal::runLine(*journal.run(run.runArgument())));
    for (const journal::JournalCell& cell : cells)
        printLine(journal::cellLine(cell));
}

// The cells put back and those left with the reason, one a line; exit code
// 1 when some were left.
void undoJournalRun(BatchRun& run)
{
    BatchJournal& journal = run.journal();
    const int64_t undone = run.runArgument();
    const journal::UndoResult result = journal::undoRun(journal.journal(), journal.cells(), undone,
                                                        journal.who(recalc::command::undo, std::to_string(undone)),
                                                        run.options().dryRun);
    for (const std::string& line : result.restored)
        printLine(line);
    for (const std::string& line : result.left)
        printLine(line);
    std::string summary = "undo: " + std::string(run.options().dryRun ? "would put back " : "put back ")
                          + std::to_string(result.restored.size()) + " values of run " + std::to_string(undone);
    if (result.leftCells())
        summary += "; " + std::to_string(result.left.size()) + " left as listed";
    if (result.undoRun)
        summary += "  [run " + std::to_string(result.undoRun) + "]";
    printLine(summary);
    run.setExitCode(result.leftCells() ? 1 : 0);
}

// The items the run listed and never completed, in order, as a run of their
// own that the journal records like the automatic run.
void resumeJournalRun(BatchRun& run)
{
    const int64_t resumed = run.runArgument();
    if (!resumed) {
        printLine("resume: no unfinished run in the change journal " + run.journal().journal().path());
        return;
    }
    journal::Journal& journal = run.journal().journal();
    const std::vector<journal::ListedItem> items = journal::resumePlan(journal, resumed);
    run.beginJournalRun(journal::resumeInfo(journal, resumed, run.journal().who(recalc::command::resume, {})));
    run.reporter().expectItems(items.size());
    run.engine().runListed(run::listedKeys(items));
}

} // namespace tallyfix::batch
