#pragma once
// Who keeps a record of what a recalculation writes (the change journal).
// The recalculator tells it each item's plan before the first write, so the
// record can be made durable ahead of any commit, and tells it afterwards
// how the apply ended.

#include "data/Exception.h"
#include "recalc/ChangeSet.h"
#include "recalc/Observer.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

namespace tallyfix::recalc {

// An item planned before its turn to be applied.
struct PlannedItem {
    ItemKind kind;
    std::string key;
    const ChangeSet* plan;
};

// How an item's apply ended, as far as the program saw it.
struct ApplyOutcome {
    std::exception_ptr error;  // null: the item is whole
    // With an error: how many of the plan's cells, from the first, the
    // program saw committed before it; the others were not committed,
    // unless `restUnknown` (the connection was lost while a statement or a
    // commit was under way: the server may have committed it all the same).
    size_t cellsCommitted = 0;
    bool restUnknown = false;
    // A whole supplier item: its advance as the server stored it, read back
    // after the write (the server sums in its own order, so the planned
    // value may differ in the last bits); nothing when not read.
    std::optional<FieldValue> storedAdvance;
};

// What an apply of `plan` that raised `error` left: cells [0, committed)
// committed; the rest not, unless the connection was lost on the way (the
// answer to a statement or a commit never came).
ApplyOutcome failedApply(std::exception_ptr error, size_t committed);

// The item's record could not be made (the journal's file cannot be
// written): the item is not applied, and the run stops there rather than
// write what is not recorded.
class ENotRecorded : public Exception {
public:
    using Exception::Exception;
    const char* kindName() const noexcept override { return "ENotRecorded"; }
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
    // A large item told a part at a time: itemApplying had its first part,
    // this the next one (its cells follow the parts before), before any of
    // its writes. Raising here stops the item before the part is written.
    // itemApplied then has the last part and counts the cells of all.
    virtual void itemContinuing(ItemKind kind, const std::string& key, const ChangeSet& part) = 0;
    // The item under way (after itemApplying) writes all or nothing in the
    // database's transaction `number`; told before that transaction
    // commits, so that the rows it leaves can prove the commit later.
    virtual void itemTransaction(int64_t number) { (void)number; }
    // The apply has ended, as `outcome` says.
    virtual void itemApplied(ItemKind kind, const std::string& key, const ChangeSet& plan,
                             const ApplyOutcome& outcome) = 0;
    // The item just applied failed whole, nothing of it written (its
    // transaction rolled back), and is planned and applied again at once:
    // its record goes as if never made, and the next itemApplying (or the
    // next itemsPlanned) records the new plan in its place.
    virtual void itemRetrying(ItemKind kind, const std::string& key) { (void)kind, (void)key; }
    // The items planned ahead and not yet applied will not be applied as
    // planned (the snapshot they were planned in has ended): their records
    // go as if never made; they are planned again at their turn.
    virtual void itemsForgotten() {}
};

// Runs a call of the recorder's that must succeed before anything more is
// written: any error of it is ENotRecorded, which ends the run.
template <typename Call>
void recording(Call call)
{
    try {
        call();
    } catch (const ENotRecorded&) {
        throw;
    } catch (const Exception& error) {
        throw ENotRecorded(error.message());
    }
}

// Runs `apply` between the recorder's two calls, the second also when it
// raises, with what `seen(error)` says the failed apply left (an
// ApplyOutcome); just `apply` without a recorder. An `apply` that returns
// an ApplyOutcome says what its whole apply read back. A recorder that
// cannot record the item raises ENotRecorded before anything is applied.
template <typename Apply, typename Seen>
void applyRecorded(ChangeRecorder* recorder, ItemKind kind, const std::string& key, const ChangeSet& plan,
                   Apply apply, Seen seen)
{
    if (!recorder) {
        apply();
        return;
    }
    recording([&] { recorder->itemApplying(kind, key, plan); });
    ApplyOutcome whole;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Apply>>)
            apply();
        else
            whole = apply();
    } catch (...) {
        recorder->itemApplied(kind, key, plan, seen(std::current_exception()));
        throw;
    }
    recorder->itemApplied(kind, key, plan, whole);
}

} // namespace tallyfix::recalc
