#include "batch/BatchJournal.h"

#include "data/SQLConnection.h"
#include "journal/Settling.h"

#include <filesystem>

namespace tallyfix::batch {

// The database as the settings name it and where it resolves: what a run is
// recorded against, and what an undo or resume must find again.
BatchJournal::BatchJournal(const std::string& path, TSQLConnection& connection)
    : m_database(connection.Params.value("Database")), m_address(connection.databaseAddress()),
      m_cells(connection), m_journal(path)
{
    journal::settle(m_journal, m_cells, m_database, m_address);
}

BatchJournal::~BatchJournal() = default;

journal::RunInfo BatchJournal::who(const std::string& command, const std::string& item) const
{
    journal::RunInfo info;
    info.program = "tallyfix-batch";
    info.command = command;
    info.item = item;
    info.database = m_database;
    info.address = m_address;
    info.account = journal::Journal::currentAccount();
    return info;
}

std::unique_ptr<BatchJournal> openJournal(TSQLConnection& connection)
{
    const std::optional<std::string> path = journal::Journal::pathFromSetting(
        connection.Params.value("Journal"),
        std::filesystem::path(connection.connectionsFilePath()).parent_path().string());
    if (!path)
        return nullptr;
    return std::make_unique<BatchJournal>(*path, connection);
}

} // namespace tallyfix::batch
