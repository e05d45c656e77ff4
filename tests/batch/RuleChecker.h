#pragma once
// The rule two operators and a colleague working at once on one database
// must leave intact, checked over what each of them did:
//
//   nothing another user committed is overwritten unless a journal records
//   that very value as "before"; no plan is written over rows that changed
//   after it read them; a journal claims nothing it does not know.
//
// The checker sees no order between the journals and the colleague's
// commits beyond what each records itself, so it reports only what no
// interleaving could explain.

#include "journal/Journal.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tallyfix::test {

// Cells by cellId() ("TABLE KEY COLUMN") -> recalc::exactText of the value.
using CellTexts = std::map<std::string, std::string>;

// One store the colleague committed.
struct ColleagueWrite {
    std::string cell;
    std::string value;
};

// A journal file as read at the end: its runs and each run's cells.
struct JournalRecord {
    std::string name;
    std::vector<journal::RunSummary> runs;
    std::map<int64_t, std::vector<journal::JournalCell>> cells;
};

// One process an operator ran, and how it ended.
struct CommandRecord {
    std::string actor;
    std::string command;
    int exitCode = -1;
    std::string output;
};

struct ConcurrentHistory {
    CellTexts initial;                     // every cell before anyone started
    std::vector<ColleagueWrite> colleague; // in the order committed
    std::vector<JournalRecord> journals;
    CellTexts final;                       // every cell once all had ended
    std::vector<CommandRecord> commands;
};

// Every violation of the rule found, one readable line each; none when the
// history keeps it.
std::vector<std::string> ruleViolations(const ConcurrentHistory& history);

} // namespace tallyfix::test
