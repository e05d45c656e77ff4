#pragma once
// The journal's own helpers, shared by the files that read and write the
// journal file (the store, the recorder, settling's journal side). Not for
// callers outside src/journal: it speaks the file's columns and names.

#include "journal/Journal.h"

#include <cstdint>
#include <string>

namespace tallyfix::journal {

// Runs `work` in one immediate transaction, rolled back when it raises.
template <typename Work>
void inTransaction(SqliteDatabase& db, Work work)
{
    db.exec("BEGIN IMMEDIATE");
    try {
        work();
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

// The runs of one database (?1 the setting's text, ?2 its address): by the
// address where the run recorded one, else by the text.
inline constexpr const char* kSameDatabase =
    "(CASE WHEN runs.database_address IS NOT NULL AND length(?2) > 0 THEN runs.database_address = ?2 "
    "ELSE runs.database_name = ?1 END)";

// The key columns stored from `first` on: name and value, up to three.
recalc::RowKey keyFrom(const SqliteStatement& row, int first);

// The names the file holds, read back: an item's kind, a cell's state, how
// a cell was settled (empty: the program saw it).
recalc::ItemKind kindFrom(const std::string& name);
CellState stateFrom(const std::string& name);
SettledBy settledFrom(const std::string& name);

// The process that recorded a run runs it still (see stillRunning).
bool processRunsStill(const std::string& host, int64_t process, const std::string& started);

} // namespace tallyfix::journal
