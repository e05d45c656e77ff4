#include "recalc/BillLookAhead.h"

#include "data/Exception.h"

#include <algorithm>
#include <utility>

namespace tallyfix::recalc {

namespace {

// How many bills are recorded ahead of their turn: one wait for the disk each.
constexpr size_t kBillsPlannedAhead = 32;

// The components are made before the planner that refers to them.
DataComponents withOwnLines(const DataComponents& run, TClientDataSet& lines, TSQLQuery& startingBalance)
{
    return DataComponents{run.connection, run.supplierBills, lines,
                          run.updates,    startingBalance,   run.negativeBills};
}

} // namespace

BillLookAhead::BillLookAhead(const DataComponents& run)
    : m_lineSource(std::make_unique<TSQLDataSet>("LookAheadSource", &run.connection)),
      m_lineProvider(std::make_unique<TDataSetProvider>("LookAheadProvider")),
      m_lines(std::make_unique<TClientDataSet>("LookAheadLines", &m_components)),
      m_startingBalance(std::make_unique<TSQLQuery>("LookAheadBalance", &run.connection)),
      m_planner(withOwnLines(run, *m_lines, *m_startingBalance), m_silent, std::string())
{
    m_lineProvider->poAllowCommandText = true;
    m_lineProvider->DataSet = m_lineSource.get();
    m_components.add(m_lineProvider.get());
    m_lines->ProviderName = "LookAheadProvider";
}

BillLookAhead::~BillLookAhead()
{
    // The cache before its provider and both before the statement they read.
    m_lines.reset();
    m_lineProvider.reset();
    m_lineSource.reset();
    m_startingBalance.reset();
}

// A bill that cannot be planned ends the look-ahead there: its own turn
// meets the error.
size_t BillLookAhead::recordAhead(ChangeRecorder& recorder, const std::vector<std::string>& bills, size_t first)
{
    const size_t end = std::min(bills.size(), first + kBillsPlannedAhead);
    std::vector<std::pair<std::string, ChangeSet>> plans;
    size_t next = first;
    for (; next < end; ++next) {
        if (bills[next].empty())
            continue;
        try {
            ChangeSet plan = m_planner.planReceivingBill(bills[next]);
            if (plan.failed())
                break;
            plans.emplace_back(bills[next], std::move(plan));
        } catch (const Exception&) {
            break;
        }
    }
    if (plans.size() >= 2) {
        std::vector<PlannedItem> planned;
        for (const auto& [bill, plan] : plans)
            planned.push_back({ItemKind::ReceivingBill, bill, &plan});
        try {
            recorder.itemsPlanned(planned);
        } catch (const Exception&) {
            // Each bill is then recorded at its turn, which fails there if
            // the journal still cannot be written.
        }
    }
    return std::max(next, first + 1);
}

} // namespace tallyfix::recalc
