#pragma once
// What the batch plans for one item before applying it: the cells it will
// write and, for a receiving bill, its payment lines' UPDATE statements as
// the write-back would run them, taken from the cache when the bill was
// planned. The apply works from this alone, so other items may be planned
// (and the cache reused) between a bill's plan and its apply.

#include "data/DataSetProvider.h"
#include "recalc/ChangeSet.h"

#include <optional>

namespace tallyfix::run {

struct ItemPlan {
    recalc::ChangeSet changes;
    // A receiving bill's lines; empty for a supplier, and when the lines are
    // written through the cache (statement by statement, a preview).
    PendingUpdates lines;
    // The cells the apply writes, when they are fewer than `changes` (an
    // all-or-nothing supplier leaves the bills already right alone): what
    // the journal records.
    std::optional<recalc::ChangeSet> written;

    const recalc::ChangeSet& cellsWritten() const { return written ? *written : changes; }
};

} // namespace tallyfix::run
