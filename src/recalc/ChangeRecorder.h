#pragma once
// Who keeps a record of what a recalculation writes (the change journal).
// The recalculator tells it each item's plan before the first write, so the
// record can be made durable ahead of any commit, and tells it afterwards
// how the apply ended.

#include "recalc/ChangeSet.h"
#include "recalc/Observer.h"

#include <exception>
#include <string>
#include <vector>

namespace tallyfix::recalc {

// An item planned before its turn to be applied.
struct PlannedItem {
    ItemKind kind;
    std::string key;
    const ChangeSet* plan;
};

class ChangeRecorder {
public:
    virtual ~ChangeRecorder() = default;

    // The automatic run has listed the items it will recalculate, in order
    // (called once per kind, before the first item of that kind).
    virtual void itemsListed(ItemKind kind, const std::vector<std::string>& keys) = 0;
    // Items planned ahead, to be applied next in this order: their records
    // may be made durable together, in one wait for the disk. Each is still
    // applied between itemApplying and itemApplied; one never applied is
    // forgotten when the run ends.
    virtual void itemsPlanned(const std::vector<PlannedItem>& items) { (void)items; }
    // The item's plan is about to be applied. Raising here stops the item
    // before anything of it is written.
    virtual void itemApplying(ItemKind kind, const std::string& key, const ChangeSet& plan) = 0;
    // The apply has ended: whole when `error` is null, else ended by `error`
    // with what was written before it (nothing for a bill's lines, the bills
    // before the failing one for a supplier).
    virtual void itemApplied(ItemKind kind, const std::string& key, const ChangeSet& plan,
                             std::exception_ptr error) = 0;
};

// Runs `apply` between the recorder's two calls, the second also when it
// raises; just `apply` without a recorder.
template <typename Apply>
void applyRecorded(ChangeRecorder* recorder, ItemKind kind, const std::string& key, const ChangeSet& plan,
                   Apply apply)
{
    if (!recorder) {
        apply();
        return;
    }
    recorder->itemApplying(kind, key, plan);
    try {
        apply();
    } catch (...) {
        recorder->itemApplied(kind, key, plan, std::current_exception());
        throw;
    }
    recorder->itemApplied(kind, key, plan, nullptr);
}

} // namespace tallyfix::recalc
