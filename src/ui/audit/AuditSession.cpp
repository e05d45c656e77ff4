/*
 * Runs audits and repairs over one connection and records a repair as a run in a journal when the
 * connection has one. A repair splits the items by kind, begins the run, lets the engine work
 * through the bills and then the suppliers, and ends the run with its outcome. The journal objects
 * are kept from one repair to the next, and the run's number stays readable after its end.
 */
#include "ui/audit/AuditSession.h"

#include "journal/ConnectionJournal.h"
#include "journal/DatabaseCells.h"
#include "journal/Journal.h"
#include "recalc/CommandNames.h"

#include <optional>

namespace tallyfix::ui {

namespace {

// Ends the connection's transactions however the work ends, so none stays
// open while the window sits idle.
struct GoesIdle {
    TSQLConnection& connection;
    ~GoesIdle() { connection.endIdle(); }
};

std::string keysText(const std::vector<run::Engine::ListedKey>& items)
{
    std::string text;
    for (const auto& [kind, key] : items)
        text += (text.empty() ? "" : " ") + key;
    return text;
}

} // namespace

AuditSession::AuditSession(const std::string& settingsFolder)
    : m_data(settingsFolder), m_reader("AuditReader", &m_data.connection())
{
    m_data.connection().setConnected(true);
}

AuditSession::~AuditSession() = default;

bool AuditSession::audit(run::AuditSummaries& summaries)
{
    GoesIdle idle{connection()};
    return run::auditEverything(m_reader, summaries);
}

bool AuditSession::repair(const std::vector<run::Engine::ListedKey>& items, run::RunObserver& observer)
{
    // Declared first and so destroyed last: the engine is gone and the end of the journal run is
    // recorded before the transactions are ended.
    GoesIdle idle{connection()};
    std::vector<std::string> bills;
    std::vector<std::string> suppliers;
    for (const auto& [kind, key] : items)
        (kind == recalc::ItemKind::ReceivingBill ? bills : suppliers).push_back(key);

    beginJournalRun(keysText(items));
    run::RunMode mode;
    mode.perStatement = true;
    mode.readsStoredValues = m_journalRun != 0;
    mode.raisesFailures = true;
    try {
        run::Engine engine(m_data.data(), mode, observer, m_journalRun ? m_journal.get() : nullptr);
        // A stop during the bills makes the first call false, and && then leaves the suppliers
        // unstarted.
        const bool whole = engine.runItems(recalc::ItemKind::ReceivingBill, bills)
                           && engine.runItems(recalc::ItemKind::Supplier, suppliers);
        endJournalRun(!whole, nullptr);
        return whole;
    } catch (const std::exception& error) {
        endJournalRun(false, &error);
        throw;
    }
}

void AuditSession::beginJournalRun(const std::string& item)
{
    // Cleared before anything can throw: with no journal, or when opening it fails, the number of
    // the previous repair is not left behind.
    m_journalRun = 0;
    TSQLConnection& connection = m_data.connection();
    const std::optional<std::string> path = journal::journalPathOf(connection);
    if (!path) {
        m_journal.reset();
        return;
    }
    // An open journal is reused while the path stays the same; a changed path replaces it.
    if (!m_journal || m_journal->path() != *path)
        m_journal = std::make_unique<journal::Journal>(*path);
    if (!m_journalCells)
        m_journalCells = std::make_unique<journal::DatabaseCells>(connection);
    journal::settleFor(*m_journal, *m_journalCells, connection);
    m_journalRun = m_journal->beginRun(journal::runInfoOf(connection, "Tallyfix", recalc::command::repair, item));
}

// A journal that cannot record the end leaves the run "running"; it is
// marked interrupted once this program has ended.
void AuditSession::endJournalRun(bool stopped, const std::exception* error) noexcept
{
    // Nothing is recorded with the journal off, or when the journal's current run is not the one
    // this repair began.
    if (!m_journalRun || m_journal->currentRun() != m_journalRun)
        return;
    try {
        if (error)
            m_journal->endRun(journal::RunOutcome::Failed, error->what());
        else
            m_journal->endRun(stopped ? journal::RunOutcome::Stopped : journal::RunOutcome::Done);
    } catch (const std::exception&) {
    }
}

} // namespace tallyfix::ui
