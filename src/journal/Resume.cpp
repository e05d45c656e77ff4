#include "journal/Resume.h"

#include "data/SQLConnection.h"
#include "recalc/CommandNames.h"

namespace tallyfix::journal {

namespace {

std::vector<std::string> keysOf(const std::vector<ListedItem>& items, recalc::ItemKind kind)
{
    std::vector<std::string> keys;
    for (const ListedItem& item : items)
        if (item.kind == kind)
            keys.push_back(item.key);
    return keys;
}

// The automatic run's loop over a list of its own: each item ended on its
// own, an empty key skipped as the automatic run skips it.
bool runItems(recalc::Recalculator& recalculator, TSQLConnection& connection, recalc::RecalcObserver& observer,
              const std::vector<ListedItem>& items, size_t& itemsRun)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (observer.stopRequested())
            return false;
        const std::string key = observer.itemStarting(items[i].kind, items[i].key, i, items.size());
        if (!key.empty()) {
            if (items[i].kind == recalc::ItemKind::ReceivingBill)
                recalculator.recalculateReceivingBill(key);
            else
                recalculator.recalculateSupplier(key);
            observer.itemFinished(items[i].kind, i);
            ++itemsRun;
        }
        connection.endItem();
    }
    return true;
}

} // namespace

std::vector<ListedItem> resumePlan(Journal& journal, int64_t run)
{
    const std::optional<RunSummary> summary = journal.run(run);
    if (!summary)
        throw EJournalError("The change journal " + journal.path() + " has no run " + std::to_string(run));
    if (!summary->unfinished)
        return {};
    return journal.unfinishedItems(run);
}

RunInfo resumeInfo(Journal& journal, int64_t run, const RunInfo& who)
{
    journal.runToUndoOrResume(run, who, "resumed");
    if (resumePlan(journal, run).empty())
        throw EJournalError("Run " + std::to_string(run) + " has nothing left to resume");
    RunInfo info = who;
    info.command = recalc::command::resume;
    info.item = std::to_string(run);
    info.resumes = run;
    return info;
}

ResumeResult resumeRun(Journal& journal, recalc::Recalculator& recalculator, TSQLConnection& connection,
                       recalc::RecalcObserver& observer, int64_t run, const RunInfo& who)
{
    const std::vector<ListedItem> items = resumePlan(journal, run);
    ResumeResult result;
    result.resumeRun = journal.beginRun(resumeInfo(journal, run, who));
    recalculator.setRecorder(&journal);
    recalculator.setReadsStoredValues(true);
    try {
        journal.itemsListed(recalc::ItemKind::ReceivingBill, keysOf(items, recalc::ItemKind::ReceivingBill));
        journal.itemsListed(recalc::ItemKind::Supplier, keysOf(items, recalc::ItemKind::Supplier));
        result.stopped = !runItems(recalculator, connection, observer, items, result.itemsRun);
    } catch (const std::exception& error) {
        journal.endRun(RunOutcome::Failed, error.what());
        throw;
    }
    journal.endRun(result.stopped ? RunOutcome::Stopped : RunOutcome::Done);
    return result;
}

} // namespace tallyfix::journal
