#pragma once
// One run of tallyfix-batch: its options, its data components, the change
// journal, the keys in the data's encoding, the run engine and the reporter.

#include "batch/BatchJournal.h"
#include "batch/DataComponents.h"
#include "batch/Options.h"
#include "batch/Reporter.h"
#include "run/Engine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix::batch {

class BatchRun {
public:
    // Opens the connection and the journal, converts the keys and begins the
    // journal's run: raises what makes the arguments, the settings or the
    // journal unusable (exit code 2) before anything is written. The
    // settings files are read from settingsFolder; a driver library named
    // without a folder is looked for in libraryFolder (the program's).
    BatchRun(const Options& options, const std::string& settingsFolder, const std::string& libraryFolder);

    const Options& options() const { return m_options; }
    DataComponents& data() { return m_data; }
    run::Engine& engine() { return m_engine; }
    Reporter& reporter() { return m_reporter; }
    const std::vector<std::string>& keys() const { return m_keys; }

    // The journal (the commands that read it are refused without one).
    BatchJournal& journal() { return *m_journal; }
    // The run a journal command names (a number, "last", or for resume the
    // newest unfinished run); 0 for none.
    int64_t runArgument() const { return m_runArgument; }
    // Begins the journal's run of a writing command (the engine's
    // recorder from then on); its id, 0 when the journal is off.
    int64_t beginJournalRun(const journal::RunInfo& info);
    void setExitCode(int code) { m_exitCode = code; }
    // Where a signal asking the run to end is noted (see run::Engine).
    void setInterruption(const std::atomic<int>* signal) { m_engine.setInterruption(signal); }

    // Runs the command; returns the exit code: 0, 1, or for a run a signal
    // ended before its last item 128 + the signal's number (130 for SIGINT,
    // 143 for SIGTERM).
    int run();

private:
    void resolveRunArgument();
    void checkRunArgument();
    void endJournalRun(journal::RunOutcome outcome, const std::string& message);
    std::string journalNote(bool interrupted);

    Options m_options;
    DataComponents m_data;
    std::unique_ptr<BatchJournal> m_journal;
    Reporter m_reporter;
    run::Engine m_engine;
    std::vector<std::string> m_keys;
    int64_t m_journalRun = 0;
    int64_t m_runArgument = 0;
    int m_exitCode = 0;
};

} // namespace tallyfix::batch
