#include "recalc/LookAhead.h"

#include "data/Exception.h"
#include "data/Field.h"
#include "recalc/RecalcComponents.h"
#include "data/Tables.h"
#include "recalc/Statements.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace tallyfix::recalc {

namespace {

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

// SQL compares texts as if the shorter ended in blanks: "R1" and "R1 "
// name the same row, and rows are matched to keys the same way.
std::string withoutTrailingBlanks(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::unique_ptr<TSQLQuery> queryOn(TSQLConnection& connection, const std::string& name, const std::string& text)
{
    auto query = std::make_unique<TSQLQuery>(name, &connection);
    query->SQL.Add(text);
    return query;
}

} // namespace

// The components are made before the planner that refers to them.
LookAhead::LookAhead(const DataComponents& run, bool readsStoredValues)
    : m_supplierBills(cacheOn(m_components, m_billProvider, m_billSource, run.connection, "LookAheadBills")),
      m_paymentLines(cacheOn(m_components, m_lineProvider, m_lineSource, run.connection, "LookAheadLines")),
      m_reader(std::make_unique<TSQLQuery>("LookAheadReader", &run.connection)),
      m_chunkLines(queryOn(run.connection, "LookAheadChunkLines", sql::paymentLinesOfBills(kItemsPlannedAhead))),
      m_chunkBalances(
          queryOn(run.connection, "LookAheadChunkBalances", sql::startingBalancesOfBills(kItemsPlannedAhead))),
      m_suppliersChunk(sql::billsOfSuppliers(kItemsPlannedAhead)),
      m_readsStoredValues(readsStoredValues),
      m_planner(DataComponents{run.connection, *m_supplierBills, *m_paymentLines, run.updates, *m_reader,
                               run.negativeBills},
                m_silent, std::string())
{
    addSupplierBillFields(*m_supplierBills);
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
    m_chunkBalances.reset();
    m_chunkLines.reset();
    m_reader.reset();
}

ChangeSet LookAhead::plan(ItemKind kind, const std::string& key)
{
    return kind == ItemKind::Supplier ? m_planner.planSupplier(key) : m_planner.planReceivingBill(key);
}

// An item that cannot be planned ends the look-ahead there (its own turn
// meets the error). The run asks again only once it has applied every item
// planned before, so a key listed again (a supplier of several bills) is
// planned here after its earlier turn, as its own turn will plan it; only a
// key met twice within one look-ahead ends it, the second plan depending on
// the first one's apply.
size_t LookAhead::recordAhead(ChangeRecorder& recorder, ItemKind kind, const std::vector<std::string>& keys,
                              size_t first)
{
    const std::vector<std::string> ahead = keysAhead(keys, first);
    // One item alone is recorded at its turn as it is: planning it here
    // would read its rows once more for nothing (a supplier whose bills
    // come one after another in "Auto" comes again at once).
    if (ahead.size() < 2)
        return first + 1;
    const Plans plans = kind == ItemKind::ReceivingBill ? planReceivingBills(ahead) : planSuppliers(ahead);
    if (plans.size() >= 2) {
        std::vector<PlannedItem> items;
        for (const auto& [key, plan] : plans)
            items.push_back({kind, key, &plan});
        // Not recorded ahead is not applied: a journal that cannot take
        // them ends the run here (ENotRecorded), before anything of them.
        recording([&] { recorder.itemsPlanned(items); });
    }
    // Past the last item planned; empty keys in between are no items.
    size_t next = first;
    for (size_t planned = 0; next < keys.size() && planned < plans.size(); ++next)
        if (!keys[next].empty())
            ++planned;
    return std::max(next, first + 1);
}

std::vector<std::string> LookAhead::keysAhead(const std::vector<std::string>& keys, size_t first)
{
    std::vector<std::string> ahead;
    std::set<std::string> chunk;
    for (size_t next = first; next < keys.size() && ahead.size() < kItemsPlannedAhead; ++next) {
        if (keys[next].empty())
            continue;
        if (!chunk.insert(keys[next]).second)
            break;
        ahead.push_back(keys[next]);
    }
    return ahead;
}

LookAhead::Plans LookAhead::planOneByOne(ItemKind kind, const std::vector<std::string>& keys)
{
    Plans plans;
    for (const std::string& key : keys) {
        try {
            ChangeSet plan = this->plan(kind, key);
            if (plan.failed())
                break;
            plans.emplace_back(key, std::move(plan));
        } catch (const Exception&) {
            break;
        }
    }
    return plans;
}

// The suppliers' bills are read together, and each supplier's plan is made
// on its rows of the cache by the planner's own code, so it is the one its
// turn makes, unless another user changes the rows in between (the journal
// then records it afresh at its turn). Keys that name the same supplier
// (they differ in trailing blanks) are planned one by one, and so are
// suppliers whose bills do not come back together.
LookAhead::Plans LookAhead::planSuppliers(const std::vector<std::string>& suppliers)
{
    if (suppliers.empty())
        return {};
    std::set<std::string> named;
    for (const std::string& supplier : suppliers)
        if (!named.insert(withoutTrailingBlanks(supplier)).second)
            return planOneByOne(ItemKind::Supplier, suppliers);
    std::optional<std::map<std::string, ChangeSet>> found;
    try {
        found = planSupplierChunk(suppliers);
    } catch (const Exception&) {
    }
    if (!found)
        return planOneByOne(ItemKind::Supplier, suppliers);
    Plans plans;
    for (const std::string& key : suppliers) {
        ChangeSet& plan = (*found)[withoutTrailingBlanks(key)];
        if (plan.failed())
            break; // its own turn meets the error
        plans.emplace_back(key, std::move(plan));
    }
    return plans;
}

// Every supplier's plan, by code without trailing blanks: the chain of each
// one's rows of the cache, in the order the cache holds them. The cache
// sorts the rows by their codes, then by bill number, as bytes: a supplier
// whose bills name it in two ways (with and without trailing blanks) has
// them in two runs, not in bill order; then nothing.
std::optional<std::map<std::string, ChangeSet>> LookAhead::planSupplierChunk(
    const std::vector<std::string>& suppliers)
{
    namespace PM = tables::PAY_MASTER;
    TClientDataSet& bills = *m_supplierBills;
    bills.Close();
    bills.setCommandText(m_suppliersChunk);
    // Every marker bound, as for the bills' chunk.
    for (size_t i = 0; i < kItemsPlannedAhead; ++i)
        bills.ParamByName(PM::PROVIDER_ID + std::to_string(i))
            .setValue(suppliers[std::min(i, suppliers.size() - 1)]);
    bills.Open();

    std::map<std::string, std::string> keyOf;
    for (const std::string& supplier : suppliers)
        keyOf.emplace(withoutTrailingBlanks(supplier), supplier);
    const TField& supplierField = bills.FieldByName(PM::PROVIDER_ID);
    const auto codeAt = [&](int row) {
        const FieldValue code = bills.valueAt(row, supplierField);
        return code.kind() == ValueKind::String ? code.text() : std::string();
    };
    std::map<std::string, ChangeSet> plans;
    const int rows = bills.RecordCount();
    for (int first = 0; first < rows;) {
        const std::string code = codeAt(first);
        int end = first + 1;
        while (end < rows && codeAt(end) == code)
            ++end;
        const std::string supplier = withoutTrailingBlanks(code);
        if (plans.count(supplier))
            return std::nullopt;
        const auto key = keyOf.find(supplier);
        if (key != keyOf.end())
            plans.emplace(supplier, m_planner.planSupplierRows(key->second, first, end));
        first = end;
    }
    // A supplier without bills: its advance, 0, when its row is found.
    for (const auto& [supplier, key] : keyOf)
        if (!plans.count(supplier))
            plans.emplace(supplier, m_planner.planSupplierRows(key, rows, rows));
    return plans;
}

// The same figures as planReceivingBill gives each bill: the same starting
// balance (through the same expression and its text), the lines in the same
// order, the same arithmetic. Should a plan still differ from the bill's own
// (another user's change in between, lines that tie in their order), the
// journal records the bill afresh at its turn.
LookAhead::Plans LookAhead::planReceivingBills(const std::vector<std::string>& bills)
{
    if (bills.empty())
        return {};
    std::map<std::string, ChunkBill> found;
    try {
        found = readReceivingBills(bills);
    } catch (const Exception&) {
        return planOneByOne(ItemKind::ReceivingBill, bills);
    }
    Plans plans;
    for (const std::string& key : bills) {
        const ChunkBill& bill = found[withoutTrailingBlanks(key)];
        ChangeSet plan;
        plan.ownRowFound = bill.found;
        plan.keyFound = bill.found || !bill.lines.empty();
        try {
            double balance = bill.start;
            for (const PaymentLine& line : bill.lines)
                balance = planPaymentLine(plan, line, balance);
            if (bill.found)
                plan.cells.push_back(
                    billBalanceCell(key, m_readsStoredValues ? std::optional(bill.stored) : std::nullopt, balance));
        } catch (const Exception&) {
            break; // a null amount: the bill's own turn meets it
        }
        plans.emplace_back(key, std::move(plan));
    }
    return plans;
}

// The bills' balances and lines, by bill number without trailing blanks.
std::map<std::string, LookAhead::ChunkBill> LookAhead::readReceivingBills(const std::vector<std::string>& bills)
{
    namespace PS = tables::PAY_SUB;
    namespace IM = tables::INSTORAGE_MASTER;
    TSQLQuery& balances = *m_chunkBalances;
    TSQLQuery& lines = *m_chunkLines;
    // Every marker bound: the last bill again where the chunk is short, so
    // one prepared statement serves every chunk.
    balances.Close();
    lines.Close();
    for (size_t i = 0; i < kItemsPlannedAhead; ++i) {
        const std::string& bill = bills[std::min(i, bills.size() - 1)];
        balances.ParamByName(IM::MASTERBILLID + std::to_string(i)).setValue(bill);
        lines.ParamByName(PS::TRAN_BILLID + std::to_string(i)).setValue(bill);
    }
    std::map<std::string, ChunkBill> found;
    for (balances.Open(); !balances.Eof(); balances.Next()) {
        ChunkBill& bill = found[withoutTrailingBlanks(balances.FieldByName(IM::MASTERBILLID).text())];
        bill.start = numberFromText(balances.FieldByName("STARTING").text(), 0);
        bill.stored = balances.FieldByName(IM::SURPLUS).value();
        bill.found = true;
    }
    for (lines.Open(); !lines.Eof(); lines.Next())
        found[withoutTrailingBlanks(lines.FieldByName(PS::TRAN_BILLID).text())].lines.push_back(
            paymentLineAt(lines));
    lines.Close();
    balances.Close();
    return found;
}

} // namespace tallyfix::recalc
