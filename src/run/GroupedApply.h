#pragma once
// Applies an item's plan in its transaction with few round trips: the
// statements a per-statement apply would issue one by one are sent several
// at a time, each group as one EXECUTE BLOCK whose every value is an input
// parameter of the block, typed as the column it is for.
//
// A supplier: the PRE_PAY/OVER_PAY updates of its bills whose figures
// change, in blocks of up to billsPerBlock bills (one text per block size,
// prepared once per run), then its advance as one statement. A receiving
// bill: its payment lines' updates as the write-back words them, each of
// which must change exactly one row, and its balance, in one block when
// they fit.
//
// The caller holds the item's transaction: nothing here commits, and an
// error leaves the rollback to it.

#include "run/ItemPlan.h"
#include "data/Params.h"
#include "data/SQLConnection.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyfix::run {

class GroupedApply : public ConnectionClient {
public:
    // Bills of a supplier per block: 3 parameters and one UPDATE each, well
    // inside the server's limits on a statement (64 KB of text, of message,
    // 255 contexts).
    static constexpr size_t billsPerBlock = 64;
    // Payment lines per block (up to 9 parameters each, more text per line).
    static constexpr size_t linesPerBlock = 32;

    explicit GroupedApply(TSQLConnection& connection);
    ~GroupedApply() override;
    GroupedApply(const GroupedApply&) = delete;
    GroupedApply& operator=(const GroupedApply&) = delete;

    // Stores the supplier's bills whose figures change, then its advance
    // (always, when the plan has it: the database sums it); a failed plan
    // raises its error before anything is written.
    void applySupplier(const std::string& supplier, const recalc::ChangeSet& plan);
    // The cells applySupplier writes of the plan when they are fewer than
    // the plan's: both of each bill with a figure to change, and the
    // advance. Nothing when it writes every bill (no copy of a large plan),
    // or when the plan failed (it is then recorded whole).
    static std::optional<recalc::ChangeSet> supplierCellsWritten(const recalc::ChangeSet& plan);
    // The order applySupplier writes count bills in: every index below count
    // once, neighbours far apart (see the definition for why).
    static std::vector<size_t> scatteredOrder(size_t count);
    // Writes the bill's captured lines, then its balance when the plan has
    // it (the bill's row was found). A line that
    // matches no row (changed or deleted since the plan) or several raises
    // the write-back's own error.
    void applyReceivingBill(const ItemPlan& plan);
    // The number of the transaction under way: one round trip, its row
    // coming back with the call.
    int64_t transactionNumber();

    // ConnectionClient
    void connectionClosing() override { m_commands.clear(); m_order.clear(); }

private:
    class Block;

    dbx::ICommand& prepared(const std::string& text);
    dbx::ICommand& bound(const Block& block);
    [[noreturn]] void raise(dbx::ICommand& command, dbx::Status status);
    void execute(const Block& block);
    // Runs a block with row checks; returns the number of the first checked
    // statement that did not change exactly one row (0: none) and its count.
    std::pair<int, int> executeChecked(const Block& block);

    TSQLConnection& m_connection;
    // The statements of Statements.cpp that the blocks are made of, with
    // their markers as "?" and the markers' names (the columns they set or
    // locate by).
    ParsedSql m_storeBill;
    ParsedSql m_storeAdvance;
    ParsedSql m_storeBalance;
    // Prepared texts, the oldest dropped beyond a bound (bills' texts vary).
    std::map<std::string, std::unique_ptr<dbx::ICommand>> m_commands;
    std::list<std::string> m_order;
    std::string m_lastError;
};

} // namespace tallyfix::run
