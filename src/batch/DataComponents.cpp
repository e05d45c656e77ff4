/*
 * Opens a batch run's connection and binds the reader to it.
 */
#include "batch/DataComponents.h"

namespace tallyfix::batch {

DataComponents::DataComponents(const std::string& settingsFolder, int lockTimeout, const std::string& libraryFolder)
    : m_recalc(settingsFolder), m_reader("Reader", &m_recalc.connection())
{
    // Folder and timeout are set before connecting, so the opening uses them.
    TSQLConnection& connection = m_recalc.connection();
    if (!libraryFolder.empty())
        connection.setLibraryFolder(libraryFolder);
    connection.LockTimeout = lockTimeout;
    connection.setConnected(true);
}

} // namespace tallyfix::batch
