// An item's summary from plans built in code: which cells count as wrong,
// the largest and summed difference, the error that stops a chain, and the
// items left out because nothing of them is wrong.

#include "data/Exception.h"
#include "run/AuditSummary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallyfix::run {
namespace {

using recalc::CellChange;
using recalc::ChangeSet;
using recalc::ItemKind;

// Every cell has the same table, row and column, so cases differ only in their values. An empty
// optional for `before` means the value was not read; a default FieldValue means a null was
// stored.
CellChange cell(std::optional<FieldValue> before, FieldValue after)
{
    return {"PAY_MASTER", recalc::RowKey{{{"MASTERBILLID", FieldValue("B1")}}}, "OVER_PAY", std::move(before),
            std::move(after)};
}

// One plan and the summary expected of it. When `listed` is false no summary is made, and the
// figures after it are not checked.
struct SummaryCase {
    const char* name;
    std::vector<CellChange> cells;
    const char* error;          // the plan's failure, null for none
    bool listed;
    size_t wrongCells;
    double largestDifference;
    double differenceSum;
};

const std::vector<SummaryCase>& summaryCases()
{
    // Differences count by size, not sign: 10 to 15 and -1 to -4 differ by 5 and 3, so the largest
    // is 5 and the sum 8, and the unchanged 7 adds nothing. An error alone is enough to list an
    // item, with no wrong cells and both figures 0.
    static const std::vector<SummaryCase> cases{
        {"every cell right", {cell(FieldValue(5.0), FieldValue(5.0)), cell(FieldValue(0.0), FieldValue(0))},
         nullptr, false, 0, 0, 0},
        {"a whole 0 over 0.0 is right", {cell(FieldValue(0.0), FieldValue(0))}, nullptr, false, 0, 0, 0},
        {"two wrong one right",
         {cell(FieldValue(10.0), FieldValue(15.0)), cell(FieldValue(7.0), FieldValue(7.0)),
          cell(FieldValue(-1.0), FieldValue(-4.0))},
         nullptr, true, 2, 5, 8},
        {"a null stored counts as 0", {cell(FieldValue(), FieldValue(12.5))}, nullptr, true, 1, 12.5, 12.5},
        {"a value not read is wrong", {cell(std::nullopt, FieldValue(-3.0))}, nullptr, true, 1, 3, 3},
        {"an error with nothing wrong before it", {cell(FieldValue(1.0), FieldValue(1.0))}, "no opening prepayment",
         true, 0, 0, 0},
        {"an error after a wrong cell", {cell(FieldValue(2.0), FieldValue(2.25))}, "no opening prepayment", true, 1,
         0.25, 0.25},
    };
    return cases;
}

TEST(AuditSummaryTest, CountsTheCellsWhoseWriteChangesTheStoredValue)
{
    for (const SummaryCase& c : summaryCases()) {
        SCOPED_TRACE(c.name);
        ChangeSet plan;
        plan.cells = c.cells;
        // The failure travels in the plan as a stored exception, not thrown here; its message is
        // expected back as the summary's error.
        if (c.error)
            plan.failure = std::make_exception_ptr(Exception(c.error));
        const std::optional<ItemSummary> summary = summarizeItem(planResult(ItemKind::Supplier, "S1", plan));
        // Asserted, not just expected, so that a wrong result ends the test before the summary is
        // used. Items rightly left out have nothing more to compare.
        ASSERT_EQ(summary.has_value(), c.listed);
        if (!summary)
            continue;
        EXPECT_EQ(summary->kind, ItemKind::Supplier);
        EXPECT_EQ(summary->key, "S1");
        EXPECT_EQ(summary->wrongCells.size(), c.wrongCells);
        EXPECT_DOUBLE_EQ(summary->largestDifference, c.largestDifference);
        EXPECT_DOUBLE_EQ(summary->differenceSum, c.differenceSum);
        // A null `error` is turned into an empty string first, as comparing a std::string with a
        // null pointer is undefined.
        EXPECT_EQ(summary->error, c.error ? c.error : "");
        for (const CellChange& wrong : summary->wrongCells)
            EXPECT_TRUE(changesStoredValue(wrong));
    }
}

// The collector keeps the listed items in the audit's order, counts every
// item towards the progress, and stops when its flag is up.
TEST(AuditSummaryTest, CollectsTheWrongItemsAndReportsProgress)
{
    std::atomic<bool> stop{false};
    std::vector<std::pair<size_t, size_t>> progress;
    AuditSummaries summaries(&stop, [&](size_t done, size_t expected) { progress.emplace_back(done, expected); });
    // Sets the total that comes as the second number of each progress pair.
    summaries.expectItems(3);
    const auto item = [](const char* key, double before, double after) {
        ChangeSet plan;
        plan.cells = {cell(FieldValue(before), FieldValue(after))};
        return planResult(ItemKind::ReceivingBill, key, plan);
    };
    summaries.itemAudited(item("R1", 1, 2));
    summaries.itemAudited(item("R2", 3, 3));
    EXPECT_FALSE(summaries.stopRequested());
    // Raising the flag changes what stopRequested() answers but does not make the collector refuse
    // items: R3, handed in afterwards, is still counted and listed. Ending the loop is up to
    // whoever feeds it.
    stop = true;
    EXPECT_TRUE(summaries.stopRequested());
    summaries.itemAudited(item("R3", 0, -6));

    // R2 goes from 3 to 3 and is left out, so R3 follows R1 directly. R3's change from 0 to -6 is
    // a difference of 6.
    ASSERT_EQ(summaries.summaries().size(), 2u);
    EXPECT_EQ(summaries.summaries()[0].key, "R1");
    EXPECT_EQ(summaries.summaries()[1].key, "R3");
    EXPECT_DOUBLE_EQ(summaries.summaries()[1].largestDifference, 6);
    EXPECT_EQ(summaries.itemsDone(), 3u);
    // R2 moves the progress on although it is not listed.
    const std::vector<std::pair<size_t, size_t>> expected{{1, 3}, {2, 3}, {3, 3}};
    EXPECT_EQ(progress, expected);
}

} // namespace
} // namespace tallyfix::run
