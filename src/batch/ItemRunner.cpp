#include "batch/ItemRunner.h"

#include "batch/Reporter.h"
#include "data/ClientDataSet.h"
#include "data/SQLConnection.h"

namespace tallyfix::batch {

using recalc::ChangeSet;
using recalc::ItemKind;

ItemRunner::ItemRunner(recalc::DataComponents data, RunMode mode, Reporter& reporter,
                       recalc::ChangeRecorder* recorder)
    : m_data(data), m_recalculator(data, m_observer, std::string()), m_mode(mode), m_reporter(reporter),
      m_recorder(recorder)
{
    // No query file: it is the window's record of its last supplier query.
    m_recalculator.setReadsStoredValues(mode.readsStoredValues);
}

void ItemRunner::expectItems(size_t count)
{
    m_reporter.expectItems(count);
}

void ItemRunner::listed(ItemKind kind, const std::vector<std::string>& keys)
{
    if (m_recorder && !m_mode.dryRun)
        m_recorder->itemsListed(kind, keys);
}

bool ItemRunner::runItems(ItemKind kind, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys) {
        if (key.empty())
            continue;  // a bill of the automatic run without a supplier
        const ItemResult result = runItem(kind, key);
        m_reporter.itemEnded(result);
        // Each item ends the connection's own transactions, so none spans the run.
        m_data.connection.endItem();
        // A preview writes nothing there is to protect: it shows every item.
        if (result.outcome == ItemOutcome::Failed && !m_mode.keepGoing && !m_mode.dryRun) {
            m_stopped = true;
            return false;
        }
    }
    return true;
}

ChangeSet ItemRunner::plan(ItemKind kind, const std::string& key)
{
    return kind == ItemKind::Supplier ? m_recalculator.planSupplier(key) : m_recalculator.planReceivingBill(key);
}

void ItemRunner::apply(ItemKind kind, const std::string& key, const ChangeSet& plan)
{
    if (kind == ItemKind::Supplier)
        m_recalculator.applySupplier(key, plan);
    else
        m_recalculator.applyReceivingBill(key, plan);
}

// `apply` between the recorder's two calls, the second also when it raises.
template <typename Apply>
void ItemRunner::recorded(ItemKind kind, const std::string& key, const ChangeSet& plan, Apply apply)
{
    if (m_recorder)
        m_recorder->itemApplying(kind, key, plan);
    try {
        apply();
    } catch (...) {
        if (m_recorder)
            m_recorder->itemApplied(kind, key, plan, std::current_exception());
        throw;
    }
    if (m_recorder)
        m_recorder->itemApplied(kind, key, plan, nullptr);
}

// The plan reads outside any transaction of ours (the driver's read-only
// one); the apply runs in one explicit transaction that every statement of
// the item joins, the lines' write-back included, and that is rolled back
// whole on any error. With --per-statement the apply runs as in the window.
ItemResult ItemRunner::runItem(ItemKind kind, const std::string& key)
{
    ChangeSet planned;
    m_observer.reset();
    try {
        planned = plan(kind, key);
    } catch (...) {
        return ItemResult{kind, key, {}, ItemOutcome::Failed, currentErrorMessage(), 0};
    }
    if (m_mode.dryRun)
        return planResult(kind, key, std::move(planned));

    ItemResult result{kind, key, planned.cells, ItemOutcome::Written, {}, 0};
    try {
        if (m_mode.perStatement) {
            recorded(kind, key, planned, [&] { apply(kind, key, planned); });
        } else {
            // The recorder hears of the end once the commit has decided it.
            TransactionGuard transaction(m_data.connection, m_data.connection.IsolationSetting());
            recorded(kind, key, planned, [&] {
                apply(kind, key, planned);
                transaction.commit();
            });
        }
    } catch (...) {
        result.outcome = ItemOutcome::Failed;
        result.error = currentErrorMessage();
        if (m_mode.perStatement)
            result.cellsWritten = cellsWrittenBefore(kind, planned);
    }
    return result;
}

// Statement by statement, what an error left committed: a supplier's bills
// stored before it (two cells each); a bill's lines when their write-back
// went through and its balance did not.
size_t ItemRunner::cellsWrittenBefore(ItemKind kind, const ChangeSet& plan) const
{
    if (kind == ItemKind::Supplier)
        return 2 * m_observer.stored();
    const bool linesWritten = !plan.failed() && m_data.paymentLines.ChangeCount() == 0;
    return linesWritten && !plan.cells.empty() ? plan.cells.size() - 1 : 0;
}

} // namespace tallyfix::batch
