#pragma once
// Single cells of the payables database, read and written by table, row key
// and column: what the journal compares its entries with and what an undo
// writes. The names come from the journal file, so only the four tables and
// their known columns are accepted; values are always bound as parameters.

#include "recalc/ChangeSet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tallyfix {
class TSQLConnection;
class TSQLQuery;
} // namespace tallyfix

namespace tallyfix::journal {

class DatabaseCells {
public:
    explicit DatabaseCells(TSQLConnection& connection);
    ~DatabaseCells();
    DatabaseCells(const DatabaseCells&) = delete;
    DatabaseCells& operator=(const DatabaseCells&) = delete;

    // The value the cell holds; nothing when no such row exists. With
    // `lock`, the row is also locked for the transaction it is read in
    // (SELECT ... WITH LOCK): nobody else can change it until that
    // transaction ends, and in a snapshot a row changed since the snapshot
    // began fails the read with the server's update conflict.
    std::optional<FieldValue> read(const std::string& table, const recalc::RowKey& row,
                                   const std::string& column, bool lock = false);
    // The value the cell holds and the number of the transaction that wrote
    // its row's current version (RDB$RECORD_VERSION); nothing when no such
    // row exists.
    struct Versioned {
        FieldValue value;
        int64_t transaction = 0;
    };
    std::optional<Versioned> readVersioned(const std::string& table, const recalc::RowKey& row,
                                           const std::string& column);
    // Stores the value; EDatabaseError unless exactly one row was changed.
    void write(const std::string& table, const recalc::RowKey& row, const std::string& column,
               const FieldValue& value);

    // The number of the transaction the connection's statements run in now:
    // the rows it writes carry it once it commits.
    int64_t transactionNumber();

    TSQLConnection& connection() noexcept { return m_connection; }

private:
    TSQLConnection& m_connection;
    std::unique_ptr<TSQLQuery> m_query;
};

// Raises EJournalError unless the table and column are ones the program
// writes (and the row key's columns belong to the table).
void checkCellNames(const std::string& table, const recalc::RowKey& row, const std::string& column);

} // namespace tallyfix::journal
