#pragma once
// What an audit found, item by item: for each supplier and receiving bill
// whose stored figures differ from their recalculation, the cells wrong
// (those whose write would change the stored value), the largest and the
// summed difference, or the error that stops its chain. Items with nothing
// wrong are left out.

#include "run/Audit.h"
#include "run/ItemResult.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallyfix {
class TSQLQuery;
}

namespace tallyfix::run {

struct ItemSummary {
    recalc::ItemKind kind = recalc::ItemKind::Supplier;
    std::string key;
    // The cells whose write changes the stored value, in the plan's order.
    std::vector<recalc::CellChange> wrongCells;
    // Over the wrong cells, each cell's |value after - value now| (a null
    // counts as 0): the largest, and their sum.
    double largestDifference = 0;
    double differenceSum = 0;
    // The error that stops the item's chain; empty when it planned whole.
    std::string error;

    bool failed() const noexcept { return !error.empty(); }
};

// |after - before| of one cell, a null (or a value not read) taken as 0.
double cellDifference(const recalc::CellChange& cell);

// The item's summary; nothing when every cell already holds its value and
// the plan met no error.
std::optional<ItemSummary> summarizeItem(const ItemResult& result);

// Collects an audit's summaries, reports its progress and reads the stop
// flag between items. Progress is called on the audit's thread.
class AuditSummaries : public AuditObserver {
public:
    using Progress = std::function<void(size_t done, size_t expected)>;

    explicit AuditSummaries(const std::atomic<bool>* stop = nullptr, Progress progress = {});

    void expectItems(size_t count) override { m_expected += count; }
    void itemAudited(const ItemResult& result) override;
    bool stopRequested() override { return m_stop && m_stop->load(); }

    const std::vector<ItemSummary>& summaries() const noexcept { return m_summaries; }
    size_t itemsDone() const noexcept { return m_done; }

private:
    const std::atomic<bool>* m_stop;
    Progress m_progress;
    size_t m_expected = 0;
    size_t m_done = 0;
    std::vector<ItemSummary> m_summaries;
};

// Every supplier, then every receiving bill with lines, audited into
// `summaries`; false when its stop flag ended the audit early.
bool auditEverything(TSQLQuery& reader, AuditSummaries& summaries);

} // namespace tallyfix::run
