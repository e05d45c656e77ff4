#pragma once
// What a run leaves in the payables tables, and where two runs' differ: the
// benchmark compares the program's time with the loop's only when both left
// the same tables, since a side that skipped work would look fast.

#include <string>
#include <utility>
#include <vector>

namespace tallyfix::bench {

// One table's rows in key order, each row its values as text.
struct TableRows {
    std::string table;
    std::vector<std::string> rows;
};
using TableContents = std::vector<TableRows>;

// The payables tables with the order their rows are read in: the key, or
// for PAY_SUB, which has none, every column that tells its lines apart.
const std::vector<std::pair<std::string, std::string>>& payablesTables();

// Empty when both hold the same rows; else the table and its first row that
// differs, as each side has it.
std::string firstDifference(const TableContents& program, const TableContents& loop);

// Throws std::runtime_error naming the benchmark, the table and the row
// when the two differ.
void requireSameTables(const std::string& benchmark, const TableContents& program, const TableContents& loop);

} // namespace tallyfix::bench
