/*
 * Boils each audited item down to the cells whose stored value would change, and keeps only items
 * with such cells or an error. The audits call itemAudited once per item, which summarizes it and
 * reports progress. Suppliers and receiving bills collect into the same object, so counts and
 * summaries run on across both.
 */
#include "run/AuditSummary.h"

#include <algorithm>
#include <cmath>

namespace tallyfix::run {

namespace {

double numberOrZero(const FieldValue& value)
{
    return value.isNumber() ? value.toDouble() : 0;
}

} // namespace

double cellDifference(const recalc::CellChange& cell)
{
    // A null before and 12.5 after differ by 12.5; text counts as 0 as well.
    const double before = cell.before ? numberOrZero(*cell.before) : 0;
    return std::fabs(numberOrZero(cell.after) - before);
}

std::optional<ItemSummary> summarizeItem(const ItemResult& result)
{
    ItemSummary summary;
    summary.kind = result.kind;
    summary.key = result.key;
    if (result.outcome == ItemOutcome::Failed)
        summary.error = result.error.empty() ? "unknown error" : result.error;
    for (const recalc::CellChange& cell : result.cells) {
        if (!changesStoredValue(cell))
            continue;
        const double difference = cellDifference(cell);
        summary.largestDifference = std::max(summary.largestDifference, difference);
        summary.differenceSum += difference;
        summary.wrongCells.push_back(cell);
    }
    if (summary.wrongCells.empty() && !summary.failed())
        return std::nullopt;
    return summary;
}

AuditSummaries::AuditSummaries(const std::atomic<bool>* stop, Progress progress)
    : m_stop(stop), m_progress(std::move(progress))
{
}

void AuditSummaries::itemAudited(const ItemResult& result)
{
    if (std::optional<ItemSummary> summary = summarizeItem(result))
        m_summaries.push_back(std::move(*summary));
    ++m_done;
    // The expected count is an estimate taken beforehand; the larger of the two keeps done from
    // passing the total.
    if (m_progress)
        m_progress(m_done, std::max(m_done, m_expected));
}

bool auditEverything(TSQLQuery& reader, AuditSummaries& summaries)
{
    // A stop during the suppliers skips the receiving bills, whose count is then never added.
    return auditSuppliers(reader, summaries) && auditReceivingBills(reader, summaries);
}

} // namespace tallyfix::run
