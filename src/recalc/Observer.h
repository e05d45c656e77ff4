#pragma once
// What a recalculation tells whoever shows it (the window, the batch
// program). Every call has a default that shows nothing.

#include <cstddef>
#include <string>

namespace tallyfix {
class TClientDataSet;
}

namespace tallyfix::recalc {

enum class ItemKind { ReceivingBill, Supplier };

// The kind's name as the change journal records an item and the batch
// program's report and messages show it: "bill", "supplier".
constexpr const char* kindName(ItemKind kind) noexcept
{
    return kind == ItemKind::Supplier ? "supplier" : "bill";
}

class RecalcObserver {
public:
    virtual ~RecalcObserver() = default;

    // The automatic run is about to recalculate item `index` (from 0) of
    // `count` of this kind. Returns the key to run it with; an empty key
    // skips the item. The window shows the key in its entry field and
    // returns what the field then holds.
    virtual std::string itemStarting(ItemKind kind, const std::string& key, size_t index, size_t count)
    {
        (void)kind, (void)index, (void)count;
        return key;
    }
    // The item has been recalculated (not called for a skipped or failed one).
    virtual void itemFinished(ItemKind kind, size_t index) { (void)kind, (void)index; }
    // Asked before each item of the automatic run, and again once
    // itemStarting has returned: true ends the run there, with every item
    // before it whole.
    virtual bool stopRequested() { return false; }
    // Rows of the current item written so far, of total. Called often: it
    // must be cheap.
    virtual void progress(ItemKind kind, size_t done, size_t total) { (void)kind, (void)done, (void)total; }
    virtual void logLine(const std::string& line) { (void)line; }
    virtual void logCleared() {}
};

} // namespace tallyfix::recalc
