#include "batch/BatchJournal.h"

#include "data/SQLConnection.h"

namespace tallyfix::batch {

namespace {

// The database as the settings name it: what a run is recorded against, and
// what an undo or resume must find again.
std::string databaseName(TSQLConnection& connection)
{
    return connection.Params.value("Database");
}

} // namespace

BatchJournal::BatchJournal(const std::string& path, TSQLConnection& connection)
    : m_database(databaseName(connection)), m_cells(connection), m_journal(path)
{
    m_journal.setDatabaseCells(&m_cells);
    m_journal.settle(m_database);
}

BatchJournal::~BatchJournal()
{
    m_journal.setDatabaseCells(nullptr);
}

journal::RunInfo BatchJournal::who(const std::string& command, const std::string& item) const
{
    journal::RunInfo info;
    info.program = "tallyfix-batch";
    info.command = command;
    info.item = item;
    info.database = m_database;
    info.account = journal::Journal::currentAccount();
    return info;
}

std::unique_ptr<BatchJournal> openJournal(TSQLConnection& connection)
{
    const std::optional<std::string> path = journal::Journal::pathFromSetting(connection.Params.value("Journal"));
    if (!path)
        return nullptr;
    return std::make_unique<BatchJournal>(*path, connection);
}

} // namespace tallyfix::batch
