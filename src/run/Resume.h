#pragma once
// Finishing an automatic run that ended part-way: the items it listed and
// never completed, run through the engine in their order as a journaled
// run of their own.

#include "journal/Journal.h"
#include "run/Engine.h"

#include <cstdint>
#include <vector>

namespace tallyfix::run {

struct ResumeResult {
    int64_t resumeRun = 0;
    size_t itemsRun = 0;
    bool stopped = false; // the observer stopped it before the end
};

// The journal's listed items as the engine runs them.
std::vector<Engine::ListedKey> listedKeys(const std::vector<journal::ListedItem>& items);

// Runs run `run`'s unfinished items with `engine`, whose recorder is
// `journal`; `who` names the program and database. Raises EJournalError for
// a run still running, of another database, or with nothing left to run; an
// item's error ends the resume as it ends an automatic run, the resume's run
// then recorded failed.
ResumeResult resumeRun(journal::Journal& journal, Engine& engine, int64_t run, const journal::RunInfo& who);

} // namespace tallyfix::run
