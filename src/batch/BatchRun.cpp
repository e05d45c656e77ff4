#include "batch/BatchRun.h"

#include "batch/Commands.h"
#include "batch/KeyText.h"

#include <charconv>

namespace tallyfix::batch {

namespace {

// Every plan reads the cells it would otherwise write unread (the advance,
// the bill's balance): a cell rewritten with the value it holds is no
// change, and the summary, the report, the preview and the journal count
// the same cells.
run::RunMode runMode(const Options& options)
{
    return run::RunMode{options.dryRun, options.perStatement, options.keepGoing, true, false};
}

const Command& commandOf(const Options& options)
{
    return *findCommand(options.command);
}

// The commands on the journal write their own files: the reporter has none.
Options reporterOptions(const Options& options)
{
    Options forReporter = options;
    if (commandOf(options).journal == JournalUse::Reads)
        forReporter.reportPath.clear();
    return forReporter;
}

// A preview writes nothing, so it records nothing; the journal's own
// commands cannot work without it.
std::unique_ptr<BatchJournal> journalFor(const Options& options, DataComponents& data)
{
    const bool reads = commandOf(options).journal == JournalUse::Reads;
    if (options.dryRun && !reads)
        return nullptr;
    std::unique_ptr<BatchJournal> journal = openJournal(data.connection());
    if (!journal && reads)
        throw EUsage("the change journal is off (Journal=Off in the connection's settings): '" + options.command
                     + "' needs it");
    return journal;
}

int64_t runIdFrom(const std::string& text)
{
    int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || id < 1)
        throw EUsage("a run is a run id (a whole number, as 'tallyfix-batch journal' lists them) or 'last', not '"
                     + text + "'");
    return id;
}

// What a writing run records as its item: the keys given, or "--all".
std::string itemsText(const Options& options, const std::vector<std::string>& keys)
{
    if (options.all)
        return "--all";
    std::string text;
    for (const std::string& key : keys)
        text += (text.empty() ? "" : " ") + key;
    return text;
}

} // namespace

BatchRun::BatchRun(const Options& options, const std::string& settingsFolder, const std::string& libraryFolder)
    : m_options(options), m_data(settingsFolder, options.lockTimeout, libraryFolder),
      m_journal(journalFor(options, m_data)), m_reporter(reporterOptions(options)),
      m_engine(m_data.recalculation(), runMode(options), m_reporter, m_journal ? &m_journal->journal() : nullptr)
{
    const Command& command = commandOf(options);
    if (command.journal == JournalUse::Reads) {
        resolveRunArgument();
        checkRunArgument();
        return;
    }
    const std::string serverCharSet = m_data.connection().Params.value("ServerCharSet");
    for (const std::string& key : options.keys)
        m_keys.push_back(dataBytesOfArgument(key, serverCharSet, command.keyName));
    if (m_journal)
        beginJournalRun(m_journal->who(options.command, itemsText(options, m_keys)));
}

void BatchRun::resolveRunArgument()
{
    journal::Journal& journal = m_journal->journal();
    if (m_options.keys.empty()) {
        if (commandOf(m_options).defaultsToUnfinishedRun)
            m_runArgument = journal.newestUnfinishedRun().value_or(0);
        return;
    }
    const std::string& text = m_options.keys.front();
    if (text == "last") {
        m_runArgument = journal.lastRun().value_or(0);
        if (!m_runArgument)
            throw EUsage("the change journal " + journal.path() + " has no runs yet");
        return;
    }
    m_runArgument = runIdFrom(text);
    if (!journal.run(m_runArgument))
        throw EUsage("the change journal " + journal.path() + " has no run " + text);
}

// An undo or resume of a run that still runs, or of another database, is
// refused here, before the command writes anything.
void BatchRun::checkRunArgument()
{
    const char* action = commandOf(m_options).runAction;
    if (!m_runArgument || !action)
        return;
    m_journal->journal().runToUndoOrResume(m_runArgument, m_journal->who(m_options.command, {}), action);
}

int64_t BatchRun::beginJournalRun(const journal::RunInfo& info)
{
    if (!m_journal)
        return 0;
    m_journalRun = m_journal->journal().beginRun(info);
    return m_journalRun;
}

void BatchRun::endJournalRun(journal::RunOutcome outcome, const std::string& message)
{
    if (m_journalRun && m_journal->journal().currentRun() == m_journalRun)
        m_journal->journal().endRun(outcome, message);
}

// "  [run 12]", and for a run that listed items and left some undone how to
// finish it, as the window's summary says it ("interrupted: ..." when a
// signal ended it).
std::string BatchRun::journalNote(bool interrupted)
{
    const std::string ended = interrupted ? "interrupted" : "unfinished";
    if (!m_journalRun)
        return interrupted ? "  " + ended : std::string();
    const std::string id = std::to_string(m_journalRun);
    std::string note = "  [run " + id + "]";
    const std::optional<journal::RunSummary> summary = m_journal->journal().run(m_journalRun);
    if (summary && summary->unfinished)
        note += " " + ended + ": resume with tallyfix-batch resume " + id;
    else if (interrupted)
        note += " " + ended;
    return note;
}

int BatchRun::run()
{
    const Command& command = commandOf(m_options);
    try {
        command.run(*this);
    } catch (const std::exception& error) {
        // The run stays "running" when even this cannot be written; settling marks it later.
        try {
            endJournalRun(journal::RunOutcome::Failed, error.what());
        } catch (const std::exception&) {
        }
        throw;
    }
    if (command.journal == JournalUse::Reads && !m_journalRun)
        return m_exitCode;
    const int signal = m_engine.interruptedBy();
    endJournalRun(signal                ? journal::RunOutcome::Interrupted
                  : m_engine.stoppedAtFailure() ? journal::RunOutcome::Stopped
                                       : journal::RunOutcome::Done,
                  {});
    m_reporter.finish(m_options.command, m_engine.stoppedAtFailure(), journalNote(signal != 0));
    if (signal)
        return 128 + signal;
    return m_reporter.failedItems() > 0 ? 1 : m_exitCode;
}

} // namespace tallyfix::batch
