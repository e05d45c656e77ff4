#pragma once
// Finishing an automatic run that ended part-way, as the journal knows it:
// the items it listed and never completed, and the head of the resume's
// own run (run::resumeRun runs them).

#include "journal/Journal.h"

namespace tallyfix::journal {

// The items of run `run` to be run again, in order (what resume would do).
std::vector<ListedItem> resumePlan(Journal& journal, int64_t run);

// The head of a resume of run `run` by `who`: raises EJournalError for a run
// still running, of another database, or with nothing left to run.
RunInfo resumeInfo(Journal& journal, int64_t run, const RunInfo& who);

} // namespace tallyfix::journal
