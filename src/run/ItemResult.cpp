/*
 * Turns a plan or a caught exception into the result and message recorded for an item, and decides
 * whether a cell's write changes anything.
 */
#include "run/ItemResult.h"

#include "data/Exception.h"

namespace tallyfix::run {

bool changesStoredValue(const recalc::CellChange& cell)
{
    if (!cell.before)
        return true;
    const FieldValue& before = *cell.before;
    if (before.isNumber() && cell.after.isNumber())
        return before.toDouble() != cell.after.toDouble();
    return !(before == cell.after);
}

std::string currentErrorMessage()
{
    try {
        // Rethrows the exception in flight to sort it by type, so this must be called from inside
        // a catch block; with none active the program terminates.
        throw;
    } catch (const Exception& error) {
        return error.message();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string errorMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorMessage();
    }
}

ItemResult planResult(recalc::ItemKind kind, const std::string& key, recalc::ChangeSet plan)
{
    // Only the cells are moved out, so plan.failure is still intact for the test below.
    ItemResult result{kind, key, std::move(plan.cells), ItemOutcome::Planned, {}, 0, plan.failure};
    if (plan.failure) {
        result.outcome = ItemOutcome::Failed;
        result.error = errorMessage(plan.failure);
    }
    return result;
}

} // namespace tallyfix::run
