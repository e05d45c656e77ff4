#include "batch/ItemRunner.h"

#include "batch/Reporter.h"
#include "data/ClientDataSet.h"
#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"

#include <algorithm>
#include <utility>

namespace tallyfix::batch {

using recalc::ChangeSet;
using recalc::ItemKind;

ItemRunner::ItemRunner(recalc::DataComponents data, RunMode mode, Reporter& reporter,
                       recalc::ChangeRecorder* recorder)
    : m_data(data), m_recalculator(data, m_observer, std::string()), m_mode(mode), m_grouped(data.connection),
      m_reporter(reporter), m_recorder(recorder)
{
    // No query file: it is the window's record of its last supplier query.
    m_recalculator.setReadsStoredValues(mode.readsStoredValues);
}

ItemRunner::~ItemRunner() = default;

void ItemRunner::expectItems(size_t count)
{
    m_reporter.expectItems(count);
}

void ItemRunner::listed(ItemKind kind, const std::vector<std::string>& keys)
{
    if (m_recorder && !m_mode.dryRun)
        m_recorder->itemsListed(kind, keys);
}

bool ItemRunner::runItems(ItemKind kind, const std::vector<std::string>& keys, KeySource source)
{
    m_keySource = source;
    std::vector<std::string> items;
    for (const std::string& key : keys)
        if (!key.empty())  // a bill of the automatic run without a supplier
            items.push_back(key);
    const size_t ahead = plansAhead() ? recalc::kItemsPlannedAhead : 1;
    m_recordedUntil = 0;
    for (size_t first = 0; first < items.size(); first += ahead) {
        recordAhead(kind, items, first);
        std::vector<ItemPlan> plans = planItems(kind, items, first, std::min(items.size(), first + ahead));
        for (ItemPlan& item : plans) {
            if (m_interruption && (m_interruptedBy = m_interruption->load()) != 0)
                return false;
            const ItemResult result = runPlanned(kind, item);
            m_reporter.itemEnded(result);
            // Each item ends the connection's own transactions, so none spans the run.
            m_data.connection.endItem();
            // A preview writes nothing there is to protect: it shows every item.
            if (result.outcome == ItemOutcome::Failed && !m_mode.keepGoing && !m_mode.dryRun) {
                m_stopped = true;
                return false;
            }
        }
    }
    return true;
}

// Items are planned ahead, all or nothing, when a journal makes their
// entries durable together (one wait for the disk, not one per item); each
// is still planned again in its own transaction at its turn.
bool ItemRunner::plansAhead() const
{
    return journaled() && grouped();
}

// A journaled run statement by statement: the items from `first` on are
// recorded ahead when the ones recorded before have all had their turn.
void ItemRunner::recordAhead(ItemKind kind, const std::vector<std::string>& keys, size_t first)
{
    if (!journaled() || !m_mode.perStatement || first < m_recordedUntil)
        return;
    if (!m_lookAhead)
        m_lookAhead = std::make_unique<recalc::LookAhead>(m_data, m_mode.readsStoredValues);
    m_recordedUntil = m_lookAhead->recordAhead(*m_recorder, kind, keys, first);
}

// The plans of keys [first, end), told to the recorder together. All or
// nothing plans an item in its own transaction at its turn; ahead of it as
// well only when several items' entries are to be made durable together.
std::vector<ItemRunner::ItemPlan> ItemRunner::planItems(ItemKind kind, const std::vector<std::string>& keys,
                                                        size_t first, size_t end)
{
    const bool recordedTogether = journaled() && end - first > 1;
    const bool planNow = !grouped() || recordedTogether;
    std::vector<ItemPlan> plans;
    for (size_t i = first; i < end; ++i) {
        ItemPlan& item = plans.emplace_back(ItemPlan{keys[i], {}, {}});
        if (!planNow)
            continue;
        try {
            item.plan = plan(kind, keys[i]);
        } catch (...) {
            item.planError = currentErrorMessage();
        }
    }
    if (!recordedTogether)
        return plans;
    std::vector<recalc::PlannedItem> planned;
    for (const ItemPlan& item : plans)
        if (!item.planError)
            planned.push_back({kind, item.key, &item.plan.cellsWritten()});
    // Items the journal could not take are not applied: the run ends here.
    try {
        m_recorder->itemsPlanned(planned);
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (const Exception& error) {
        throw recalc::ENotRecorded(error.message());
    }
    return plans;
}

// A grouped apply takes a bill's lines from its plan: they are captured
// here, while the cache holds this bill's edits. A named key that names no
// row fails before anything of it is recorded.
BatchPlan ItemRunner::plan(ItemKind kind, const std::string& key)
{
    BatchPlan planned;
    if (kind == ItemKind::Supplier) {
        planned.changes = m_recalculator.planSupplier(key);
        if (m_keySource == KeySource::Named && !planned.changes.keyFound)
            throw ENoSuchItem("no supplier " + key);
        if (grouped())
            planned.written = GroupedApply::supplierCellsWritten(planned.changes);
    } else {
        planned.changes = m_recalculator.planReceivingBill(key);
        if (m_keySource == KeySource::Named && !planned.changes.keyFound)
            throw ENoSuchItem("no receiving bill " + key);
        if (grouped() && !planned.changes.failed())
            planned.lines = m_data.paymentLines.pendingUpdates();
    }
    return planned;
}

void ItemRunner::apply(ItemKind kind, const std::string& key, const BatchPlan& plan)
{
    if (!grouped()) {
        if (kind == ItemKind::Supplier)
            m_recalculator.applySupplier(key, plan.changes);
        else
            m_recalculator.applyReceivingBill(key, plan.changes);
    } else if (kind == ItemKind::Supplier) {
        m_grouped.applySupplier(key, plan.changes);
    } else {
        m_grouped.applyReceivingBill(plan);
    }
}

// Statement by statement (and a preview) the plan reads outside any
// transaction of ours (the driver's read-only one) and the apply runs as in
// the window; all or nothing, see runInSnapshot.
ItemResult ItemRunner::runPlanned(ItemKind kind, ItemPlan& item)
{
    const std::string& key = item.key;
    if (grouped())
        return runInSnapshot(kind, item);
    if (item.planError)
        return ItemResult{kind, key, {}, ItemOutcome::Failed, *item.planError, 0};
    if (m_mode.dryRun)
        return planResult(kind, key, std::move(item.plan.changes));

    const BatchPlan& planned = item.plan;
    ItemResult result{kind, key, {}, ItemOutcome::Written, {}, 0};
    m_observer.reset();
    try {
        recalc::applyRecorded(
            m_recorder, kind, key, planned.cellsWritten(),
            [&] {
                apply(kind, key, planned);
                return applied(kind, key, planned);
            },
            [&](std::exception_ptr error) { return recalc::failedApply(error, m_recalculator.cellsStored()); });
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (...) {
        result.outcome = ItemOutcome::Failed;
        result.error = currentErrorMessage();
        result.cellsWritten = cellsWrittenBefore(kind, planned.changes);
    }
    // The plan is done with: its cells move to the result (a large
    // supplier's are tens of thousands).
    result.cells = std::move(item.plan.changes.cells);
    return result;
}

// All or nothing: one snapshot transaction per item, which the item's plan
// reads in and every statement of its apply joins, grouped into few round
// trips (GroupedApply); rolled back whole on any error. A plan made ahead
// was read up to a look-ahead earlier, and other users may have changed
// those rows since: the item is planned again here, with the same
// statements (no round trip per bill), and this plan is the one applied,
// counted and recorded; its values before are those the writes overwrite.
// The journal takes the entry made ahead when the plans are the same, and
// otherwise forgets it and records this one. A row another user commits
// after the snapshot began fails its write with the server's update
// conflict: nothing is written over it.
ItemResult ItemRunner::runInSnapshot(ItemKind kind, ItemPlan& item)
{
    const std::string& key = item.key;
    ItemResult result{kind, key, {}, ItemOutcome::Written, {}, 0};
    // The plan made ahead has been recorded; the journal keeps its own copy.
    item.plan = {};
    BatchPlan planned;
    try {
        TransactionGuard transaction(m_data.connection, dbx::RepeatableRead);
        planned = plan(kind, key);
        // The recorder hears of the end once the commit has decided it: an
        // error before the commit rolls everything back; a commit that
        // raises may have committed all the same (its answer was lost).
        bool committing = false;
        recalc::applyRecorded(
            m_recorder, kind, key, planned.cellsWritten(),
            [&] {
                recordTransaction();
                apply(kind, key, planned);
                recalc::ApplyOutcome whole = applied(kind, key, planned);
                committing = true;
                transaction.commit();
                return whole;
            },
            [&](std::exception_ptr error) { return recalc::ApplyOutcome{error, 0, committing, {}}; });
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (...) {
        result.outcome = ItemOutcome::Failed;
        result.error = currentErrorMessage();
    }
    result.cells = std::move(planned.changes.cells);
    return result;
}

// What a whole apply tells the recorder: a supplier's advance read back as
// stored, all or nothing inside the item's transaction.
recalc::ApplyOutcome ItemRunner::applied(ItemKind kind, const std::string& key, const BatchPlan& plan)
{
    if (kind != ItemKind::Supplier || !journaled())
        return {};
    return m_recalculator.supplierApplied(key, plan.changes);
}

// The number of the transaction under way, told to the recorder before the
// item's first write: the rows the item writes carry it once it commits.
void ItemRunner::recordTransaction()
{
    if (!m_recorder)
        return;
    if (!m_transactionQuery) {
        m_transactionQuery = std::make_unique<TSQLQuery>("WriteTransaction", &m_data.connection);
        m_transactionQuery->SQL.Add("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
    }
    TSQLQuery& query = *m_transactionQuery;
    query.Open();
    const auto number = static_cast<int64_t>(query.Field(0).value().toDouble());
    query.Close();
    try {
        m_recorder->itemTransaction(number);
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (const Exception& error) {
        throw recalc::ENotRecorded(error.message());
    }
}

// Statement by statement, what an error left committed: a supplier's bills
// stored before it (two cells each); a bill's lines when their write-back
// went through and its balance did not.
size_t ItemRunner::cellsWrittenBefore(ItemKind kind, const ChangeSet& plan) const
{
    if (kind == ItemKind::Supplier)
        return plan.cellsOfFirstRows(m_observer.stored());
    const bool linesWritten = !plan.failed() && m_data.paymentLines.ChangeCount() == 0;
    return linesWritten ? plan.rowCellCount() : 0;
}

} // namespace tallyfix::batch
