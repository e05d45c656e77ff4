#pragma once
// The journal's runs and cells as text: the names the file stores for an
// outcome and a cell's state, the lines `tallyfix-batch journal` prints, and
// the cells as CSV.

#include "journal/Journal.h"

#include <string>
#include <vector>

namespace tallyfix::journal {

const char* outcomeName(RunOutcome outcome) noexcept;
const char* cellStateName(CellState state) noexcept;

// One line of the run list: "id  time  account  command  values-changed  outcome".
std::string runLine(const RunSummary& run);

// "PAY_MASTER PM1130203003 OVER_PAY 1180 -> 1200.5 written"; a settled
// state says how: "written (by its transaction)", "not written (by value)".
std::string cellLine(const JournalCell& cell);
// The cells as CSV (recalc::csvRecord), with a header row; values as
// recalc::csvValueText has them.
std::string cellsCsv(const std::vector<JournalCell>& cells);

} // namespace tallyfix::journal
