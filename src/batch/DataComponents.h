#pragma once
// The data components of a batch run: the recalculations' own set (the
// connection "Vantrel" from the two settings files, the supplier's bills
// with their persistent fields, the payment lines and the statements), opened
// with the run's lock timeout, and a statement of the batch's own.

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "recalc/RecalcComponents.h"

#include <string>

namespace tallyfix::batch {

class DataComponents {
public:
    // Opens the connection: raises what the window's start-up would show.
    // The settings files are read from settingsFolder; a driver library named
    // without a folder is looked for in libraryFolder (settingsFolder when empty).
    DataComponents(const std::string& settingsFolder, int lockTimeout, const std::string& libraryFolder = {});

    recalc::DataComponents recalculation() noexcept { return m_recalc.data(); }
    TSQLConnection& connection() noexcept { return m_recalc.connection(); }
    // A statement of its own for the audits and the lists of every key.
    TSQLQuery& reader() noexcept { return m_reader; }

private:
    // The reader goes before the connection it runs on.
    recalc::RecalcComponents m_recalc;
    TSQLQuery m_reader;
};

} // namespace tallyfix::batch
