#pragma once
// How one item (a supplier or a receiving bill) of a run ended, with
// the cells its plan computed.

#include "data/Exception.h"
#include "recalc/ChangeSet.h"
#include "recalc/Observer.h"

#include <exception>
#include <string>
#include <vector>

namespace tallyfix::run {

enum class ItemOutcome { Planned, Written, Failed };

// A supplier code or bill number given on the command line that names no
// row: its item fails with this.
class ENoSuchItem : public Exception {
public:
    using Exception::Exception;
    const char* kindName() const noexcept override { return "ENoSuchItem"; }
};

struct ItemResult {
    recalc::ItemKind kind = recalc::ItemKind::Supplier;
    std::string key;
    std::vector<recalc::CellChange> cells;
    ItemOutcome outcome = ItemOutcome::Planned;
    std::string error;        // the failure's message, when Failed
    size_t cellsWritten = 0;  // when Failed: the first cells written before the failure
    std::exception_ptr failure; // when Failed: the error itself
};

// Whether writing the cell changes what is stored: a number is compared by
// its value (the columns hold doubles, so a whole 0 written over 0.0 changes
// nothing); an unread value counts as changed.
bool changesStoredValue(const recalc::CellChange& cell);

// The message of the exception being handled.
std::string currentErrorMessage();
// The message of the exception `error` holds.
std::string errorMessage(std::exception_ptr error);

// A plan that met an error: the item fails with it, nothing of it counts as written.
ItemResult planResult(recalc::ItemKind kind, const std::string& key, recalc::ChangeSet plan);

} // namespace tallyfix::run
