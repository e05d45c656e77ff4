#include "batch/BatchRun.h"

#include "batch/Commands.h"
#include "batch/KeyText.h"

namespace tallyfix::batch {

namespace {

RunMode runMode(const Options& options)
{
    return RunMode{options.dryRun, options.perStatement, options.keepGoing,
                   options.dryRun || !options.reportPath.empty()};
}

} // namespace

BatchRun::BatchRun(const Options& options, const std::string& settingsFolder, recalc::ChangeRecorder* recorder)
    : m_options(options), m_data(settingsFolder, options.lockTimeout), m_reporter(options),
      m_runner(m_data.recalculation(), runMode(options), m_reporter, recorder)
{
    const Command* command = findCommand(options.command);
    const std::string serverCharSet = m_data.connection().Params.value("ServerCharSet");
    for (const std::string& key : options.keys)
        m_keys.push_back(dataBytesOfArgument(key, serverCharSet, command->keyName));
}

int BatchRun::run()
{
    findCommand(m_options.command)->run(*this);
    m_reporter.finish(m_options.command, m_runner.stopped());
    return m_reporter.failedItems() > 0 ? 1 : 0;
}

} // namespace tallyfix::batch
