#pragma once
// Finishing an automatic run that ended part-way: the items it listed and
// never completed, run in their order as a journaled run of their own.

#include "journal/Journal.h"
#include "recalc/Recalculator.h"

namespace tallyfix::journal {

struct ResumeResult {
    int64_t resumeRun = 0;
    size_t itemsRun = 0;
    bool stopped = false; // the observer stopped it before the end
};

// The items of run `run` to be run again, in order (what resume would do).
std::vector<ListedItem> resumePlan(Journal& journal, int64_t run);

// The head of a resume of run `run` by `who`: raises EJournalError for a run
// still running, of another database, or with nothing left to run.
RunInfo resumeInfo(Journal& journal, int64_t run, const RunInfo& who);

// Runs them with `recalculator` (its recorder is set to the journal here);
// `who` names the program and database. Raises EJournalError as resumeInfo
// does; an item's error ends the resume as it ends an automatic run.
ResumeResult resumeRun(Journal& journal, recalc::Recalculator& recalculator, TSQLConnection& connection,
                       recalc::RecalcObserver& observer, int64_t run, const RunInfo& who);

} // namespace tallyfix::journal
