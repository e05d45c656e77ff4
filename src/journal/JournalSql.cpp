/*
 * Turns stored columns and names back into the journal's types, and judges whether a recorded
 * process still runs. A name it does not know falls to a default instead of raising.
 */
#include "journal/JournalSql.h"

#include "journal/Platform.h"

namespace tallyfix::journal {

recalc::RowKey keyFrom(const SqliteStatement& row, int first)
{
    recalc::RowKey key;
    // Names and values alternate: with first 7 the pairs are columns 7/8, 9/10 and 11/12. A null
    // name skips its pair.
    for (int i = 0; i < 3; ++i)
        if (!row.isNull(first + 2 * i))
            key.columns.emplace_back(row.text(first + 2 * i), row.value(first + 2 * i + 1));
    return key;
}

recalc::ItemKind kindFrom(const std::string& name)
{
    using recalc::kindName;
    return name == kindName(recalc::ItemKind::Supplier) ? recalc::ItemKind::Supplier : recalc::ItemKind::ReceivingBill;
}

CellState stateFrom(const std::string& name)
{
    if (name == "written")
        return CellState::Written;
    if (name == "not written")
        return CellState::NotWritten;
    return CellState::Pending;
}

SettledBy settledFrom(const std::string& name)
{
    if (name == "transaction")
        return SettledBy::Transaction;
    if (name == "value")
        return SettledBy::Value;
    return SettledBy::Seen;
}

bool processRunsStill(const std::string& host, int64_t process, const std::string& started)
{
    // A process on another machine cannot be checked from here, so its run counts as running.
    if (!host.empty() && host != platform::hostName())
        return true;
    if (!platform::processAlive(process))
        return false;
    if (started.empty())
        return true;
    // An id given to a later process shows another start time; an unreadable time leaves the run
    // counted as running.
    const std::string now = platform::processStartTime(process);
    return now.empty() || now == started;
}

} // namespace tallyfix::journal
