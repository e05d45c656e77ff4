#pragma once
// Settling: the cells a run left pending (its program died, or lost the
// connection under a commit) decided from what the database holds now. It
// is a step of its own, before a command records anything: the journal is
// read, then the database, then the decisions are written in one short
// journal transaction, so that no round trip to the server ever holds the
// journal's write lock.

#include "journal/Journal.h"

#include <string>
#include <vector>

namespace tallyfix::journal {

class DatabaseCells;

// The decision for each pending cell, from what the database holds: an item
// whose recorded transaction one of its rows still carries committed whole;
// any other cell is written when it holds its value after (a server's sum
// to the last bits only), and a server's sum found written is kept as
// stored.
std::vector<SettledCell> settleCells(const std::vector<SettlingCell>& pending);

// Settles the pending cells of every run on the database that is no longer
// running (see Journal::pendingSettlement for how the database is named);
// returns how many were settled.
size_t settle(Journal& journal, DatabaseCells& cells, const std::string& database, const std::string& address = {});

} // namespace tallyfix::journal
