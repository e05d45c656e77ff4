#include "run/Engine.h"

#include "data/ClientDataSet.h"
#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "recalc/Statements.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace tallyfix::run {

using recalc::ChangeSet;
using recalc::ItemKind;

void Engine::StoredBills::progress(ItemKind kind, size_t done, size_t total)
{
    if (kind == ItemKind::Supplier)
        m_stored = done;
    m_shown.progress(kind, done, total);
}

Engine::Engine(recalc::DataComponents data, RunMode mode, RunObserver& observer, recalc::ChangeRecorder* recorder,
               std::string queryFile)
    : m_data(data), m_mode(mode), m_observer(observer), m_recorder(recorder), m_storedBills(observer),
      m_recalculator(data, m_storedBills, std::move(queryFile)), m_grouped(data.connection)
{
    m_recalculator.setReadsStoredValues(mode.readsStoredValues);
}

Engine::~Engine() = default;

bool Engine::stopRequested()
{
    if (m_interruption && (m_interruptedBy = m_interruption->load()) != 0)
        m_stopped = true;
    else if (m_observer.stopRequested())
        m_stopped = true;
    return m_stopped;
}

ItemResult Engine::runItem(ItemKind kind, const std::string& key, KeySource source)
{
    m_keySource = source;
    m_recordedAhead = false;
    return runKey(kind, key);
}

bool Engine::runItems(ItemKind kind, const std::vector<std::string>& keys, KeySource source)
{
    m_keySource = source;
    m_recordedUntil = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (stopRequested())
            return false;
        const std::string key = m_observer.itemStarting(kind, keys[i], i, keys.size());
        if (stopRequested())
            return false;
        if (!key.empty()) {
            recordAhead(kind, keys, i);
            m_recordedAhead = journaled() && i < m_recordedUntil;
            const ItemResult result = runKey(kind, key);
            if (result.outcome != ItemOutcome::Failed) {
                ++m_itemsDone;
                m_observer.itemFinished(kind, i);
            }
            // A preview writes nothing there is to protect: it shows every item.
            if (result.outcome == ItemOutcome::Failed && !m_mode.keepGoing && !m_mode.dryRun) {
                m_stoppedAtFailure = true;
                return false;
            }
        }
        // So that no transaction of the connection holds back the server's
        // clean-up for the whole run.
        m_data.connection.endItem();
    }
    return true;
}

namespace {

// Each key once, in the order first given.
std::vector<std::string> firstOccurrences(const std::vector<std::string>& keys)
{
    std::vector<std::string> once;
    std::unordered_set<std::string> seen;
    for (const std::string& key : keys)
        if (seen.insert(key).second)
            once.push_back(key);
    return once;
}

// Inside a handler: the item failed with the exception being handled.
void failWithCurrent(ItemResult& result)
{
    result.outcome = ItemOutcome::Failed;
    result.error = currentErrorMessage();
    result.failure = std::current_exception();
}

} // namespace

AutomaticItems Engine::listAutomatic()
{
    recalc::NegativeBills list = m_recalculator.listNegativeBills();
    AutomaticItems items{std::move(list.bills), std::move(list.suppliers)};
    if (!m_mode.perStatement || m_mode.dryRun)
        items.suppliers = firstOccurrences(items.suppliers);
    return items;
}

bool Engine::runAutomatic(const AutomaticItems& items)
{
    std::vector<ListedKey> listed;
    for (const std::string& bill : items.bills)
        listed.emplace_back(ItemKind::ReceivingBill, bill);
    for (const std::string& supplier : items.suppliers)
        listed.emplace_back(ItemKind::Supplier, supplier);
    return runListed(listed);
}

bool Engine::runListed(const std::vector<ListedKey>& items)
{
    if (journaled()) {
        for (const ItemKind kind : {ItemKind::ReceivingBill, ItemKind::Supplier}) {
            std::vector<std::string> keys;
            for (const auto& [itemKind, key] : items)
                if (itemKind == kind && !key.empty())
                    keys.push_back(key);
            m_recorder->itemsListed(kind, keys);
        }
    }
    for (size_t first = 0; first < items.size();) {
        size_t end = first;
        std::vector<std::string> keys;
        for (; end < items.size() && items[end].first == items[first].first; ++end)
            keys.push_back(items[end].second);
        if (!runItems(items[first].first, keys))
            return false;
        first = end;
    }
    return true;
}

// Plans, applies and records one item; the first failure of a run that
// raises them ends it with the item's own error.
ItemResult Engine::runKey(ItemKind kind, const std::string& key)
{
    ItemResult result;
    if (grouped()) {
        result = runInSnapshot(kind, key);
    } else if (appliedInParts(kind)) {
        result = runSupplierInParts(key);
    } else {
        KeyPlan item = planKey(kind, key);
        result = runPlanned(kind, item);
    }
    m_observer.itemEnded(result);
    if (result.outcome == ItemOutcome::Failed && m_mode.raisesFailures && result.failure)
        std::rethrow_exception(result.failure);
    return result;
}

Engine::KeyPlan Engine::planKey(ItemKind kind, const std::string& key)
{
    KeyPlan item{key, {}, {}};
    try {
        item.plan = plan(kind, key);
    } catch (...) {
        item.planFailure = std::current_exception();
    }
    return item;
}

// A journaled run records the items to come ahead of their turn, several
// in one journal transaction: one wait for the disk, not one per item.
void Engine::recordAhead(ItemKind kind, const std::vector<std::string>& keys, size_t index)
{
    if (!journaled() || index < m_recordedUntil)
        return;
    if (grouped()) {
        planAheadGrouped(kind, keys, index);
        return;
    }
    if (!m_lookAhead)
        m_lookAhead = std::make_unique<recalc::LookAhead>(m_data, m_mode.readsStoredValues);
    m_recordedUntil = m_lookAhead->recordAhead(*m_recorder, kind, keys, index);
}

// All or nothing: the next items planned on the run's own components and
// recorded together; each is planned again in its own transaction at its
// turn, and the journal takes the entry made here when the plans agree.
void Engine::planAheadGrouped(ItemKind kind, const std::vector<std::string>& keys, size_t index)
{
    std::vector<KeyPlan> plans;
    size_t next = index;
    for (; next < keys.size() && plans.size() < recalc::kItemsPlannedAhead; ++next)
        if (!keys[next].empty())
            plans.push_back(planKey(kind, keys[next]));
    m_recordedUntil = next;
    if (plans.size() < 2)
        return;
    std::vector<recalc::PlannedItem> planned;
    for (const KeyPlan& item : plans)
        if (!item.planFailure)
            planned.push_back({kind, item.key, &item.plan.cellsWritten()});
    // Items the journal could not take are not applied: the run ends here.
    try {
        m_recorder->itemsPlanned(planned);
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (const Exception& error) {
        throw recalc::ENotRecorded(error.message());
    }
}

// A grouped apply takes a bill's lines from its plan: they are captured
// here, while the cache holds this bill's edits. A named key that names no
// row fails before anything of it is recorded.
ItemPlan Engine::plan(ItemKind kind, const std::string& key)
{
    ItemPlan planned;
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

void Engine::apply(ItemKind kind, const std::string& key, const ItemPlan& plan)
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
// the window.
ItemResult Engine::runPlanned(ItemKind kind, KeyPlan& item)
{
    const std::string& key = item.key;
    if (item.planFailure)
        return ItemResult{kind, key, {}, ItemOutcome::Failed, errorMessage(item.planFailure), 0, item.planFailure};
    if (m_mode.dryRun)
        return planResult(kind, key, std::move(item.plan.changes));

    const ItemPlan& planned = item.plan;
    ItemResult result{kind, key, {}, ItemOutcome::Written, {}, 0, {}};
    m_storedBills.reset();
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
        failWithCurrent(result);
        result.cellsWritten = cellsWrittenBefore(kind, planned.changes);
    }
    // The plan is done with: its cells move to the result (a large
    // supplier's are tens of thousands).
    result.cells = std::move(item.plan.changes.cells);
    return result;
}

bool Engine::appliedInParts(ItemKind kind) const
{
    return kind == ItemKind::Supplier && !m_mode.keepsCells && !m_mode.dryRun && !m_recordedAhead;
}

// The same statements, cache edits and record as runPlanned's, the cells
// taken from the cache a part at a time: each part recorded before its
// bills are stored, the advance with the last part.
ItemResult Engine::runSupplierInParts(const std::string& key)
{
    recalc::SupplierChain chain;
    try {
        chain = m_recalculator.planSupplierChain(key);
        if (m_keySource == KeySource::Named && !chain.tail.keyFound)
            throw ENoSuchItem("no supplier " + key);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        return ItemResult{ItemKind::Supplier, key, {}, ItemOutcome::Failed, errorMessage(failure), 0, failure};
    }
    ItemResult result{ItemKind::Supplier, key, {}, ItemOutcome::Written, {}, 0, {}};
    m_storedBills.reset();
    try {
        applyInParts(key, chain);
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (...) {
        failWithCurrent(result);
        result.cellsWritten = 2 * m_storedBills.stored();
    }
    return result;
}

// A part the recorder cannot take once the item is under way ends the
// item there, as a failed apply of what was stored.
void Engine::applyInParts(const std::string& key, const recalc::SupplierChain& chain)
{
    m_recalculator.beginSupplierApply();
    for (size_t first = 0;; first += recalc::kBillsPerPart) {
        const size_t end = std::min(chain.bills, first + recalc::kBillsPerPart);
        const ChangeSet part = m_recalculator.chainPart(chain, first, end);
        if (first == 0)
            recordPart(key, part, true);
        try {
            if (first > 0)
                recordPart(key, part, false);
            m_recalculator.storeBills(part, first, chain.bills);
            if (end == chain.bills) {
                m_recalculator.finishSupplier(key, chain.tail, chain.bills);
                const recalc::ApplyOutcome whole =
                    journaled() ? m_recalculator.supplierApplied(key, chain.tail) : recalc::ApplyOutcome{};
                if (m_recorder)
                    m_recorder->itemApplied(ItemKind::Supplier, key, part, whole);
                return;
            }
        } catch (...) {
            if (m_recorder)
                m_recorder->itemApplied(ItemKind::Supplier, key, part,
                                        recalc::failedApply(std::current_exception(), m_recalculator.cellsStored()));
            throw;
        }
    }
}

void Engine::recordPart(const std::string& key, const ChangeSet& part, bool first)
{
    if (!m_recorder)
        return;
    try {
        if (first)
            m_recorder->itemApplying(ItemKind::Supplier, key, part);
        else
            m_recorder->itemContinuing(ItemKind::Supplier, key, part);
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (const Exception& error) {
        throw recalc::ENotRecorded(error.message());
    }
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
// conflict, nothing is written over it; the item is then planned and
// applied again in a new snapshot, which reads that user's values (a few
// times at most: rows changing faster than an item is written fail it). A
// row still held past the lock timeout fails the item.
ItemResult Engine::runInSnapshot(ItemKind kind, const std::string& key)
{
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        bool retry = false;
        ItemResult result = attemptInSnapshot(kind, key, retry);
        if (!retry || attempt == kAttempts)
            return result;
        if (m_recorder)
            m_recorder->itemRetrying(kind, key);
    }
}

ItemResult Engine::attemptInSnapshot(ItemKind kind, const std::string& key, bool& retry)
{
    const auto started = std::chrono::steady_clock::now();
    ItemResult result{kind, key, {}, ItemOutcome::Written, {}, 0, {}};
    ItemPlan planned;
    bool committing = false;
    try {
        TransactionGuard transaction(m_data.connection, dbx::RepeatableRead);
        planned = plan(kind, key);
        // The recorder hears of the end once the commit has decided it: an
        // error before the commit rolls everything back; a commit that
        // raises may have committed all the same (its answer was lost).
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
    } catch (const EDatabaseError& error) {
        result.outcome = ItemOutcome::Failed;
        result.error = error.message();
        result.failure = std::current_exception();
        // The server's lock timer counts whole seconds and may strike up to
        // one early, never sooner: an update conflict before that is a row
        // another user committed after the snapshot, not a holder still at it.
        const int timeout = m_data.connection.LockTimeout;
        retry = error.updateConflict() && !committing
                && (timeout == 0 || std::chrono::steady_clock::now() - started < std::chrono::seconds(timeout - 1));
    } catch (...) {
        failWithCurrent(result);
    }
    result.cells = std::move(planned.changes.cells);
    return result;
}

// What a whole apply tells the recorder: a supplier's advance read back as
// stored, all or nothing inside the item's transaction.
recalc::ApplyOutcome Engine::applied(ItemKind kind, const std::string& key, const ItemPlan& plan)
{
    if (kind != ItemKind::Supplier || !journaled())
        return {};
    return m_recalculator.supplierApplied(key, plan.changes);
}

// The number of the transaction under way, told to the recorder before the
// item's first write: the rows the item writes carry it once it commits.
void Engine::recordTransaction()
{
    if (!m_recorder)
        return;
    if (!m_transactionQuery) {
        m_transactionQuery = std::make_unique<TSQLQuery>("WriteTransaction", &m_data.connection);
        for (const std::string& line : recalc::sql::currentTransaction())
            m_transactionQuery->SQL.Add(line);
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
size_t Engine::cellsWrittenBefore(ItemKind kind, const ChangeSet& plan) const
{
    if (kind == ItemKind::Supplier)
        return plan.cellsOfFirstRows(m_storedBills.stored());
    const bool linesWritten = !plan.failed() && m_data.paymentLines.ChangeCount() == 0;
    return linesWritten ? plan.rowCellCount() : 0;
}

} // namespace tallyfix::run
