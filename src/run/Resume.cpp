/*
 * Runs a partly finished run's remaining items again under a new journal run, which is closed as
 * done, stopped or failed.
 */
#include "run/Resume.h"

#include "journal/Resume.h"

namespace tallyfix::run {

std::vector<Engine::ListedKey> listedKeys(const std::vector<journal::ListedItem>& items)
{
    std::vector<Engine::ListedKey> keys;
    keys.reserve(items.size());
    for (const journal::ListedItem& item : items)
        keys.emplace_back(item.kind, item.key);
    return keys;
}

ResumeResult resumeRun(journal::Journal& journal, Engine& engine, int64_t run, const journal::RunInfo& who)
{
    // Read before beginRun, so a run that cannot be resumed raises without leaving a new run in
    // the journal.
    const std::vector<journal::ListedItem> items = journal::resumePlan(journal, run);
    ResumeResult result;
    result.resumeRun = journal.beginRun(journal::resumeInfo(journal, run, who));
    const size_t doneBefore = engine.itemsDone();
    try {
        result.stopped = !engine.runListed(listedKeys(items));
    } catch (const std::exception& error) {
        journal.endRun(journal::RunOutcome::Failed, error.what());
        throw;
    }
    // The engine's count is cumulative: 12 before and 15 after give 3 items for this resume.
    result.itemsRun = engine.itemsDone() - doneBefore;
    journal.endRun(result.stopped ? journal::RunOutcome::Stopped : journal::RunOutcome::Done);
    return result;
}

} // namespace tallyfix::run
