#include "recalc/LookAhead.h"

#include "data/Exception.h"
#include "data/Field.h"

#include <algorithm>
#include <utility>

namespace tallyfix::recalc {

namespace {

// How many items are recorded ahead of their turn: one wait for the disk each.
constexpr size_t kItemsPlannedAhead = 32;

// A cache that reads through a provider of its own, looked up by name.
std::unique_ptr<TClientDataSet> cacheOn(TComponentList& owner, std::unique_ptr<TDataSetProvider>& provider,
                                        std::unique_ptr<TSQLDataSet>& source, TSQLConnection& connection,
                                        const std::string& name)
{
    source = std::make_unique<TSQLDataSet>(name + "Source", &connection);
    provider = std::make_unique<TDataSetProvider>(name + "Provider");
    provider->poAllowCommandText = true;
    provider->DataSet = source.get();
    owner.add(provider.get());
    auto cache = std::make_unique<TClientDataSet>(name, &owner);
    cache->ProviderName = name + "Provider";
    return cache;
}

// The run's persistent fields again: kinds, sizes, requirements and ranges.
void copyFields(const TClientDataSet& from, TClientDataSet& to)
{
    for (const std::unique_ptr<TField>& field : from.persistentFields()) {
        std::unique_ptr<TField> copy = makeField(field->FieldName(), field->DataType(), field->Size);
        copy->Required = field->Required;
        copy->ReadOnly = field->ReadOnly;
        copy->MinValue = field->MinValue;
        copy->MaxValue = field->MaxValue;
        copy->setDisplayLabel(field->displayName());
        to.addField(std::move(copy));
    }
}

} // namespace

// The components are made before the planner that refers to them.
LookAhead::LookAhead(const DataComponents& run, bool readsStoredValues)
    : m_supplierBills(cacheOn(m_components, m_billProvider, m_billSource, run.connection, "LookAheadBills")),
      m_paymentLines(cacheOn(m_components, m_lineProvider, m_lineSource, run.connection, "LookAheadLines")),
      m_reader(std::make_unique<TSQLQuery>("LookAheadReader", &run.connection)),
      m_planner(DataComponents{run.connection, *m_supplierBills, *m_paymentLines, run.updates, *m_reader,
                               run.negativeBills},
                m_silent, std::string())
{
    copyFields(run.supplierBills, *m_supplierBills);
    m_planner.setReadsStoredValues(readsStoredValues);
}

LookAhead::~LookAhead()
{
    // The caches before their providers, all before the statements they read.
    m_paymentLines.reset();
    m_supplierBills.reset();
    m_lineProvider.reset();
    m_billProvider.reset();
    m_lineSource.reset();
    m_billSource.reset();
    m_reader.reset();
}

ChangeSet LookAhead::plan(ItemKind kind, const std::string& key)
{
    return kind == ItemKind::Supplier ? m_planner.planSupplier(key) : m_planner.planReceivingBill(key);
}

// An item that cannot be planned ends the look-ahead there (its own turn
// meets the error), and so does a key met before (a supplier listed again):
// its plan depends on the earlier one's apply, and it is seldom worth
// recording ahead, having been made right by that apply.
size_t LookAhead::recordAhead(ChangeRecorder& recorder, ItemKind kind, const std::vector<std::string>& keys,
                              size_t first)
{
    Met& met = m_met[kind];
    for (; met.passed < first; ++met.passed)
        met.keys.insert(keys[met.passed]);
    const size_t end = std::min(keys.size(), first + kItemsPlannedAhead);
    std::vector<std::pair<std::string, ChangeSet>> plans;
    size_t next = first;
    for (; next < end; ++next) {
        if (keys[next].empty())
            continue;
        if (!met.keys.insert(keys[next]).second)
            break;
        try {
            ChangeSet plan = this->plan(kind, keys[next]);
            if (plan.failed())
                break;
            plans.emplace_back(keys[next], std::move(plan));
        } catch (const Exception&) {
            break;
        }
    }
    if (plans.size() >= 2) {
        std::vector<PlannedItem> items;
        for (const auto& [key, plan] : plans)
            items.push_back({kind, key, &plan});
        try {
            recorder.itemsPlanned(items);
        } catch (const Exception&) {
            // Each item is then recorded at its turn, which fails there if
            // the journal still cannot be written.
        }
    }
    return std::max(next, first + 1);
}

} // namespace tallyfix::recalc
