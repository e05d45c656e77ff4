#include "batch/BatchJournal.h"

#include "journal/ConnectionJournal.h"

namespace tallyfix::batch {

BatchJournal::BatchJournal(const std::string& path, TSQLConnection& connection)
    : m_connection(connection), m_cells(connection), m_journal(path)
{
    journal::settleFor(m_journal, m_cells, m_connection);
}

BatchJournal::~BatchJournal() = default;

// The database as the settings name it and where it resolves: what a run is
// recorded against, and what an undo or resume must find again.
journal::RunInfo BatchJournal::who(const std::string& command, const std::string& item) const
{
    return journal::runInfoOf(m_connection, "tallyfix-batch", command, item);
}

std::unique_ptr<BatchJournal> openJournal(TSQLConnection& connection)
{
    const std::optional<std::string> path = journal::journalPathOf(connection);
    if (!path)
        return nullptr;
    return std::make_unique<BatchJournal>(*path, connection);
}

} // namespace tallyfix::batch
