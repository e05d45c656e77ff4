#pragma once
// The change journal of a batch run: the file the connection's "Journal"
// setting names, reading the database through the run's own connection.

#include "journal/DatabaseCells.h"
#include "journal/Journal.h"

#include <memory>
#include <string>

namespace tallyfix {
class TSQLConnection;
}

namespace tallyfix::batch {

class BatchJournal {
public:
    // Opens the file and settles what interrupted runs on this database left
    // pending; EJournalError naming the file when it cannot be opened.
    BatchJournal(const std::string& path, TSQLConnection& connection);
    ~BatchJournal();
    BatchJournal(const BatchJournal&) = delete;
    BatchJournal& operator=(const BatchJournal&) = delete;

    journal::Journal& journal() { return m_journal; }
    journal::DatabaseCells& cells() { return m_cells; }
    // The program, database and account a run of `command` records.
    journal::RunInfo who(const std::string& command, const std::string& item) const;

private:
    TSQLConnection& m_connection;
    journal::DatabaseCells m_cells;
    journal::Journal m_journal;
};

// The journal the connection's settings name; nullptr when they turn it off.
std::unique_ptr<BatchJournal> openJournal(TSQLConnection& connection);

} // namespace tallyfix::batch
