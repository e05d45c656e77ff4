/*
 * Holds rows locked by running an update on a second connection, inside a transaction that letGo()
 * rolls back.
 */
#include "support/HeldRows.h"

namespace tallyfix::test {

HeldRows::HeldRows(const std::string& folder, const std::string& update)
    : m_other("OtherUser", folder), m_transaction(connected(m_other), 0), m_hold("Hold", &m_other)
{
    m_hold.SQL.Add(update);
    m_hold.ExecSQL();
}

void HeldRows::letGo()
{
    if (m_transaction.open())
        m_transaction.rollback();
}

// Called from the initializer list, so the connection is open before m_transaction starts on it.
TSQLConnection& HeldRows::connected(TSQLConnection& connection)
{
    connection.ConnectionName = "Vantrel";
    connection.setConnected(true);
    return connection;
}

} // namespace tallyfix::test
