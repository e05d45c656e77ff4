#pragma once
// Undoing a run: each item it changed (a receiving bill, a supplier) gets
// back the values it held before the run, but only when every cell of the
// item still holds what the run wrote; an item one of whose cells changed
// since is left whole and listed, so no chain ends half old and half new.
//
// Nothing another user commits is lost: the cells are read in one snapshot
// transaction with their rows locked, and written in that same transaction,
// all or nothing. A row committed by someone else after the snapshot began
// makes the reads start again in a new snapshot, where its item is then
// seen as changed. The undo is itself a journaled run, whose values before
// are those it read under its locks, so it can be undone in turn.

#include "journal/Journal.h"

#include <functional>
#include <string>
#include <vector>

namespace tallyfix::journal {

class DatabaseCells;

struct UndoResult {
    int64_t undoRun = 0;          // the undo's own run; 0 for a dry run
    std::vector<std::string> restored; // "PAY_MASTER PM1 OVER_PAY back to 1200.5"
    // Why each cell left was left, one a line:
    // "changed since the run: PAY_MASTER PM1130203003 OVER_PAY now 1200.5, run wrote 1180",
    // "already undone by run 9: PAY_MASTER PM1130203003 OVER_PAY",
    // "left with supplier S003: PAY_MASTER S003-P1 PRE_PAY" (another of its cells changed).
    std::vector<std::string> left;
    bool leftCells() const noexcept { return !left.empty(); }
};

// Undoes run `run` on the database `cells` reaches, named `who.database` in
// the settings, after settling what interrupted runs left pending (the
// journal reads the database through `cells` from then on). A dry run reads
// the database and reports, writing nothing to it and locking nothing.
// `cellsHeld`, when given, is called once the cells are read and their rows
// locked, before anything is written (where a test steps in as another user).
// Raises EJournalError for a run that does not exist, is still running or
// was made on another database; a database error rolls everything back and
// is raised.
UndoResult undoRun(Journal& journal, DatabaseCells& cells, int64_t run, const RunInfo& who, bool dryRun,
                   const std::function<void()>& cellsHeld = {});

} // namespace tallyfix::journal
