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

class ChangeRecorder {
public:
    virtual ~ChangeRecorder() = default;

    // The automatic run has listed the items it will recalculate, in order
    // (called once per kind, before the first item of that kind).
    virtual void itemsListed(ItemKind kind, const std::vector<std::string>& keys) = 0;
    // The item's plan is about to be applied. Raising here stops the item
    // before anything of it is written.
    virtual void itemApplying(ItemKind kind, const std::string& key, const ChangeSet& plan) = 0;
    // The apply has ended: whole when `error` is null, else ended by `error`
    // with what was written before it (nothing for a bill's lines, the bills
    // before the failing one for a supplier).
    virtual void itemApplied(ItemKind kind, const std::string& key, const ChangeSet& plan,
                             std::exception_ptr error) = 0;
};

} // namespace tallyfix::recalc
