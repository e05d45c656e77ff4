/*
 * Turns a connection's settings into what the journal asks for: the file to open, the head of a
 * run, and the database whose pending cells are settled.
 */
#include "journal/ConnectionJournal.h"

#include "data/SQLConnection.h"
#include "journal/Settling.h"

#include <filesystem>

namespace tallyfix::journal {

std::optional<std::string> journalPathOf(const TSQLConnection& connection)
{
    // With the connections file /srv/pay/conn.ini, "logs/j.sqlite" gives /srv/pay/logs/j.sqlite,
    // while an empty setting gives the default file.
    return Journal::pathFromSetting(
        connection.Params.value("Journal"),
        std::filesystem::path(connection.connectionsFilePath()).parent_path().string());
}

RunInfo runInfoOf(const TSQLConnection& connection, const std::string& program, const std::string& command,
                  const std::string& item)
{
    // undoes and resumes stay 0; a caller recording an undo or resume sets them itself.
    RunInfo info;
    info.program = program;
    info.command = command;
    info.item = item;
    info.database = connection.Params.value("Database");
    info.address = connection.databaseAddress();
    info.account = Journal::currentAccount();
    return info;
}

size_t settleFor(Journal& journal, DatabaseCells& cells, const TSQLConnection& connection)
{
    return settle(journal, cells, connection.Params.value("Database"), connection.databaseAddress());
}

} // namespace tallyfix::journal
