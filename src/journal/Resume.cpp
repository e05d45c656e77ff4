/*
 * Works out what is left of an unfinished run and builds the head of the run that will finish it.
 * The head is a copy of who, with only the command, the item and the resumed run replaced.
 */
#include "journal/Resume.h"

#include "recalc/CommandNames.h"

namespace tallyfix::journal {

std::vector<ListedItem> resumePlan(Journal& journal, int64_t run)
{
    const std::optional<RunSummary> summary = journal.run(run);
    if (!summary)
        throw EJournalError("The change journal " + journal.path() + " has no run " + std::to_string(run));
    if (!summary->unfinished)
        return {};
    return journal.unfinishedItems(run);
}

RunInfo resumeInfo(Journal& journal, int64_t run, const RunInfo& who)
{
    // Called for its refusals alone, as the result is dropped; they come before the nothing-left
    // error.
    journal.runToUndoOrResume(run, who, "resumed");
    if (resumePlan(journal, run).empty())
        throw EJournalError("Run " + std::to_string(run) + " has nothing left to resume");
    RunInfo info = who;
    info.command = recalc::command::resume;
    info.item = std::to_string(run);
    info.resumes = run;
    return info;
}

} // namespace tallyfix::journal
