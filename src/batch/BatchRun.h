#pragma once
// One run of tallyfix-batch: its options, its data components, the keys in
// the data's encoding, the item runner and the reporter.

#include "batch/DataComponents.h"
#include "batch/ItemRunner.h"
#include "batch/Options.h"
#include "batch/Reporter.h"

#include <string>
#include <vector>

namespace tallyfix::batch {

class BatchRun {
public:
    // Opens the connection and converts the keys: raises what makes the
    // arguments or the settings unusable (exit code 2).
    BatchRun(const Options& options, const std::string& settingsFolder, recalc::ChangeRecorder* recorder);

    const Options& options() const { return m_options; }
    DataComponents& data() { return m_data; }
    ItemRunner& runner() { return m_runner; }
    Reporter& reporter() { return m_reporter; }
    const std::vector<std::string>& keys() const { return m_keys; }

    // Runs the command; returns the exit code (0 or 1).
    int run();

private:
    Options m_options;
    DataComponents m_data;
    Reporter m_reporter;
    ItemRunner m_runner;
    std::vector<std::string> m_keys;
};

} // namespace tallyfix::batch
