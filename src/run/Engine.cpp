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
    try {
        ItemResult result = runKey(kind, key);
        endChunk();
        return result;
    } catch (...) {
        dropChunk(false);
        throw;
    }
}

bool Engine::runItems(ItemKind kind, const std::vector<std::string>& keys, KeySource source)
{
    m_keySource = source;
    m_recordedUntil = 0;
    try {
        const bool whole = runEach(kind, keys);
        endChunk();
        return whole;
    } catch (...) {
        dropChunk(false);
        throw;
    }
}

bool Engine::runEach(ItemKind kind, const std::vector<std::string>& keys)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (stopRequested())
            return false;
        const std::string key = m_observer.itemStarting(kind, keys[i], i, keys.size());
        if (stopRequested())
            return false;
        if (!key.empty()) {
            if (grouped())
                planChunk(kind, keys, i);
            else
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
        result = runInChunk(kind, key);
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
    if (!m_lookAhead)
        m_lookAhead = std::make_unique<recalc::LookAhead>(m_data, m_mode.readsStoredValues);
    m_recordedUntil = m_lookAhead->recordAhead(*m_recorder, kind, keys, index);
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
    recalc::recording([&] {
        if (first)
            m_recorder->itemApplying(ItemKind::Supplier, key, part);
        else
            m_recorder->itemContinuing(ItemKind::Supplier, key, part);
    });
}

// All or nothing: the items to come are planned together in one snapshot
// transaction (the chunk), which their plans read in and every statement of
// their applies joins, grouped into few round trips (GroupedApply); each
// item's work is then committed on its own, the transaction going on with
// the same snapshot, so what every plan read is what its writes overwrite.
// Journaled, the chunk's entries are recorded together (one wait for the
// disk), and the plans recorded are the plans applied. The chunk ends before
// a key it holds already (its second turn reads what the first writes) and
// at the end of the command's items of one kind.
void Engine::planChunk(ItemKind kind, const std::vector<std::string>& keys, size_t index)
{
    if (!m_chunk.plans.empty())
        return;
    endChunk();
    m_chunk.transaction.emplace(m_data.connection, dbx::RepeatableRead);
    std::unordered_set<std::string> inChunk;
    for (size_t next = index; next < keys.size() && m_chunk.plans.size() < recalc::kItemsPlannedAhead; ++next) {
        if (keys[next].empty())
            continue;
        if (!inChunk.insert(keys[next]).second)
            break;
        m_chunk.plans.push_back(planKey(kind, keys[next]));
    }
    recordChunk(kind);
}

// Items the journal could not take are not applied: the run ends here.
void Engine::recordChunk(ItemKind kind)
{
    if (!journaled() || m_chunk.plans.size() < 2)
        return;
    std::vector<recalc::PlannedItem> planned;
    for (const KeyPlan& item : m_chunk.plans)
        if (!item.planFailure)
            planned.push_back({kind, item.key, &item.plan.cellsWritten()});
    recalc::recording([&] { m_recorder->itemsPlanned(planned); });
}

// Ends the chunk's transaction, every item's work in it committed already.
// Plans left unapplied are dropped, and the recorder told, unless the run
// is ending on an error (its run's end forgets them).
void Engine::endChunk(bool tellRecorder)
{
    const bool planned = !m_chunk.plans.empty();
    m_chunk.plans.clear();
    if (m_chunk.transaction && m_chunk.transaction->open()) {
        // Nothing is left uncommitted in it: a commit ends it as the server
        // likes best (a rollback could leave it counted as undone), and one
        // that fails leaves the guard's rollback to end it.
        try {
            m_chunk.transaction->commit();
        } catch (const Exception&) {
        }
    }
    m_chunk.transaction.reset();
    if (planned && tellRecorder && journaled())
        m_recorder->itemsForgotten();
}

// After a failed item, or an error that ends the run: what is uncommitted
// rolled back with the chunk's transaction.
void Engine::dropChunk(bool tellRecorder)
{
    m_chunk.transaction.reset();
    endChunk(tellRecorder);
}

// A row another user commits after the chunk's snapshot began fails its
// write with the server's update conflict, nothing is written over it; the
// item is then planned and applied again in a new snapshot, which reads that
// user's values (a few times at most: rows changing faster than an item is
// written fail it). A row still held past the lock timeout fails the item.
// Any failure ends the chunk: the items after it are planned again, in the
// snapshot of their own chunk.
ItemResult Engine::runInChunk(ItemKind kind, const std::string& key)
{
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        if (m_chunk.plans.empty() || m_chunk.plans.front().key != key) {
            endChunk();
            planChunk(kind, {key}, 0);
        }
        bool retry = false;
        ItemResult result = applyFromChunk(kind, retry);
        if (!retry || attempt == kAttempts)
            return result;
        if (m_recorder)
            m_recorder->itemRetrying(kind, key);
    }
}

ItemResult Engine::applyFromChunk(ItemKind kind, bool& retry)
{
    KeyPlan item = std::move(m_chunk.plans.front());
    m_chunk.plans.pop_front();
    const std::string& key = item.key;
    if (item.planFailure)
        return ItemResult{kind, key, {}, ItemOutcome::Failed, errorMessage(item.planFailure), 0, item.planFailure};

    const auto started = std::chrono::steady_clock::now();
    ItemResult result{kind, key, {}, ItemOutcome::Written, {}, 0, {}};
    const ItemPlan& planned = item.plan;
    bool committing = false;
    try {
        // The recorder hears of the end once the commit has decided it: an
        // error before the commit rolls the item back; a commit that raises
        // may have committed all the same (its answer was lost).
        recalc::applyRecorded(
            m_recorder, kind, key, planned.cellsWritten(),
            [&] {
                recordTransaction();
                apply(kind, key, planned);
                recalc::ApplyOutcome whole = applied(kind, key, planned);
                committing = true;
                m_chunk.transaction->commitRetaining();
                return whole;
            },
            [&](std::exception_ptr error) { return recalc::ApplyOutcome{error, 0, committing, {}}; });
    } catch (const recalc::ENotRecorded&) {
        throw;
    } catch (const EDatabaseError& error) {
        dropChunk();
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
        dropChunk();
        failWithCurrent(result);
    }
    result.cells = std::move(item.plan.changes.cells);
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
    const int64_t number = m_grouped.transactionNumber();
    recalc::recording([&] { m_recorder->itemTransaction(number); });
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
