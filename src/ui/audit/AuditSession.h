#pragma once
// The audit window's own data components and journal: a connection of its
// own, opened with the main window's settings, so that an audit or a repair
// never shares a connection with a command of the main window (both may run
// at once, as two operators do). Used from one thread at a time.

#include "data/SQLDataSet.h"
#include "recalc/RecalcComponents.h"
#include "run/AuditSummary.h"
#include "run/Engine.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix::journal {
class DatabaseCells;
class Journal;
}

namespace tallyfix::ui {

class AuditSession {
public:
    // Builds the components over the settings files in settingsFolder and
    // connects: raises what the window's start-up would show.
    explicit AuditSession(const std::string& settingsFolder);
    ~AuditSession();
    AuditSession(const AuditSession&) = delete;
    AuditSession& operator=(const AuditSession&) = delete;

    TSQLConnection& connection() noexcept { return m_data.connection(); }

    // Every supplier, then every receiving bill; false when stopped.
    bool audit(run::AuditSummaries& summaries);

    // The items recalculated and stored through the engine, statement by
    // statement as the window's commands run (the bills, then the
    // suppliers), journaled as one run when the settings keep a journal.
    // Raises the first failure; false when the observer stopped it.
    bool repair(const std::vector<run::Engine::ListedKey>& items, run::RunObserver& observer);

    // The journal run of the last repair; 0 with the journal off.
    int64_t journalRun() const noexcept { return m_journalRun; }

private:
    // Opens the journal the settings name (settling what earlier runs left
    // pending) and begins the repair's run in it.
    void beginJournalRun(const std::string& item);
    void endJournalRun(bool stopped, const std::exception* error) noexcept;

    // The reader and the journal's reader go before the connection.
    recalc::RecalcComponents m_data;
    TSQLQuery m_reader;
    std::unique_ptr<journal::DatabaseCells> m_journalCells;
    std::unique_ptr<journal::Journal> m_journal;
    int64_t m_journalRun = 0;
};

} // namespace tallyfix::ui
