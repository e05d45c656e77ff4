#pragma once
// Plans receiving bills on data components of its own, beside those of the
// run: the automatic run plans the bills to come while its own cache holds
// the bill at hand, so their journal entries can be made durable together
// (one wait for the disk for many bills). The run still plans and applies
// each bill in its own cache; a plan made here is only ever recorded.

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/SQLDataSet.h"
#include "recalc/Recalculator.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix::recalc {

class BillLookAhead {
public:
    // Works on the run's connection; the run's other components are not used.
    explicit BillLookAhead(const DataComponents& run);
    ~BillLookAhead();
    BillLookAhead(const BillLookAhead&) = delete;
    BillLookAhead& operator=(const BillLookAhead&) = delete;

    // Plans the bills from `first` on and tells the recorder of them
    // together; returns where the next look-ahead starts. The recorder
    // checks each bill's plan at its turn against the one recorded.
    size_t recordAhead(ChangeRecorder& recorder, const std::vector<std::string>& bills, size_t first);

private:
    TComponentList m_components;
    std::unique_ptr<TSQLDataSet> m_lineSource;
    std::unique_ptr<TDataSetProvider> m_lineProvider;
    std::unique_ptr<TClientDataSet> m_lines;
    std::unique_ptr<TSQLQuery> m_startingBalance;
    RecalcObserver m_silent;
    Recalculator m_planner;
};

} // namespace tallyfix::recalc
