#pragma once
// Another user's open transaction that has updated some rows through a
// connection of its own: the program's statements that write those rows
// wait until it is let go (rolled back), which is how tests hold a command
// at the moment that matters.

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"

#include <string>

namespace tallyfix::test {

class HeldRows {
public:
    // Connects with the settings in `folder` (section Vantrel) and runs
    // `update` in a transaction left open.
    HeldRows(const std::string& folder, const std::string& update);
    // Rolls the transaction back; the rows are free again. Idempotent.
    void letGo();

private:
    static TSQLConnection& connected(TSQLConnection& connection);

    TSQLConnection m_other;
    TransactionGuard m_transaction;
    TSQLQuery m_hold;
};

} // namespace tallyfix::test
