#pragma once
// Undoing a run: each cell it changed gets back its value from before the
// run, but only a cell that still holds what the run wrote; one changed
// since is left alone and listed. Everything is written in one transaction
// of the connection, all or nothing, and the undo is itself a journaled run.

#include "journal/Journal.h"

#include <string>
#include <vector>

namespace tallyfix::journal {

struct UndoResult {
    int64_t undoRun = 0;          // the undo's own run; 0 for a dry run
    std::vector<std::string> restored; // "PAY_MASTER PM1 OVER_PAY back to 1200.5"
    // "changed since the run: PAY_MASTER PM1130203003 OVER_PAY now 1200.5, run wrote 1180"
    std::vector<std::string> left;
    bool leftCells() const noexcept { return !left.empty(); }
};

// Undoes run `run` on the database `cells` reaches, named `who.database` in
// the settings, after settling what interrupted runs left pending (the
// journal reads the database through `cells` from then on). A dry run reads
// the database and reports, writing nothing to it.
// Raises EJournalError for a run that does not exist, is still running or
// was made on another database; a database error rolls everything back and
// is raised.
UndoResult undoRun(Journal& journal, DatabaseCells& cells, int64_t run, const RunInfo& who, bool dryRun);

} // namespace tallyfix::journal
