/*
 * Compares the table contents left by the program with those left by the loop, so that times are
 * set side by side only when both did the same work. payablesTables() fixes which tables are
 * compared and in what order; firstDifference() walks them row by row, and requireSameTables()
 * turns a difference into an exception. Rows are matched by position, so both sides must have been
 * read in the same order.
 */
#include "TableCheck.h"

#include "data/Tables.h"

#include <algorithm>
#include <stdexcept>

namespace tallyfix::bench {

const std::vector<std::pair<std::string, std::string>>& payablesTables()
{
    namespace t = tallyfix::tables;
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The second text is a column list to order by, and is also quoted in the difference message.
    static const std::vector<std::pair<std::string, std::string>> tables{
        {t::PROVIDER::Table, t::PROVIDER::PROVIDER_ID},
        {t::PAY_MASTER::Table, t::PAY_MASTER::MASTERBILLID},
        {t::PAY_SUB::Table, std::string(t::PAY_SUB::MASTERBILLID) + ", " + t::PAY_SUB::TRAN_BILLID + ", "
                                + t::PAY_SUB::LINE_NO + ", " + t::PAY_SUB::PATCH_AMT},
        {t::INSTORAGE_MASTER::Table, t::INSTORAGE_MASTER::MASTERBILLID},
    };
    return tables;
}

namespace {

const std::vector<std::string>* rowsOf(const TableContents& contents, const std::string& table)
{
    // The result points into contents and is valid only as long as that lives; null means the
    // table was not read, unlike an empty list.
    for (const TableRows& rows : contents)
        if (rows.table == table)
            return &rows.rows;
    return nullptr;
}

std::string rowOrEnd(const std::vector<std::string>& rows, size_t i)
{
    return i < rows.size() ? rows[i] : "(no row: " + std::to_string(rows.size()) + " rows)";
}

} // namespace

std::string firstDifference(const TableContents& program, const TableContents& loop)
{
    for (const auto& [table, order] : payablesTables()) {
        const std::vector<std::string>* ours = rowsOf(program, table);
        const std::vector<std::string>* theirs = rowsOf(loop, table);
        if (!ours || !theirs)
            return table + ": not read on both sides";
        // Going to the longer length makes extra rows count as a difference: with 3 rows against
        // 2, row 3 is reported and the short side prints "(no row: 2 rows)". The size tests must
        // stay ahead of the indexing.
        const size_t rows = std::max(ours->size(), theirs->size());
        for (size_t i = 0; i < rows; ++i)
            if (i >= ours->size() || i >= theirs->size() || (*ours)[i] != (*theirs)[i])
                return table + ", row " + std::to_string(i + 1) + " in order of " + order + ":\n    program: "
                    + rowOrEnd(*ours, i) + "\n    loop:    " + rowOrEnd(*theirs, i);
    }
    return {};
}

void requireSameTables(const std::string& benchmark, const TableContents& program, const TableContents& loop)
{
    // The argument order matters, because it decides which side the message labels as program and
    // which as loop.
    const std::string difference = firstDifference(program, loop);
    if (!difference.empty())
        throw std::runtime_error(benchmark + ": the program and the loop left different tables, so their times "
                                 "are not compared; first difference in " + difference);
}

} // namespace tallyfix::bench
