#pragma once
// The recalculations as plain calls on the data components, without a
// window: a supplier's prepayment chain, a receiving bill's running balance,
// and the automatic run's list of receiving bills with a negative balance.
// Each recalculation is a plan (its change set, computed without writing)
// and the apply of that plan; what is shown goes to a RecalcObserver. The
// run engine (run::Engine) runs a command's items through them.
//
// Every statement outside the payment lines' write-back is committed as it
// returns; the lines of one bill are written in one transaction, all or none.
// The first error ends the recalculation where it stands.

#include "recalc/ChangeRecorder.h"
#include "recalc/ChangeSet.h"
#include "recalc/Observer.h"

#include <string>
#include <vector>

namespace tallyfix {
class TClientDataSet;
class TDataSet;
class TSQLConnection;
class TSQLQuery;
} // namespace tallyfix

namespace tallyfix::recalc {

// The data components a recalculation works with; the window's own
// (ClientDataSet1, ClientDataSet2, SQLQuery1, SQLQuery2, SQLQuery3).
struct DataComponents {
    TSQLConnection& connection;
    TClientDataSet& supplierBills; // the supplier's bills, shown in the grid
    TClientDataSet& paymentLines;  // a receiving bill's payment lines
    TSQLQuery& updates;            // every update statement
    TSQLQuery& startingBalance;    // a receiving bill's balance before its lines
    TSQLQuery& negativeBills;      // the automatic run's list
};

// The automatic run's two lists, entry i of both from the same bill.
struct NegativeBills {
    std::vector<std::string> bills;
    std::vector<std::string> suppliers;
};

// One payment line as its plan reads it.
struct PaymentLine {
    RowKey key; // MASTERBILLID, and LINE_NO where the table has one
    FieldValue surplus;
    FieldValue newSurplus;
    FieldValue patchAmt;
};

// The payment line at the data set's current row.
PaymentLine paymentLineAt(const TDataSet& lines);
// Adds the line's two cells to the plan, from the balance before it, and
// returns the balance after it; raises for a null amount, adding nothing.
double planPaymentLine(ChangeSet& plan, const PaymentLine& line, double balance);
// The receiving bill's balance cell; stored: its value now, when read.
CellChange billBalanceCell(const std::string& bill, std::optional<FieldValue> stored, double balance);

// A supplier's bills are recorded and stored this many at a time when its
// plan stays in the cache (see Recalculator::planSupplierChain).
constexpr size_t kBillsPerPart = 1024;

// A supplier's chain computed into the supplier cache, its bills' cells not
// copied out (a large supplier's are hundreds of thousands): they are read
// back a part at a time (Recalculator::chainPart).
struct SupplierChain {
    size_t bills = 0; // the bills planned: rows [0, bills) of the cache
    // No bill cells: the advance's cell, the error the chain met, and what
    // the plan found, as planSupplier's plan has them.
    ChangeSet tail;
};

class Recalculator {
public:
    // queryFile: where a supplier plan saves its query text; empty for nowhere.
    Recalculator(DataComponents data, RecalcObserver& observer, std::string queryFile);

    // Told of every item's plan before it is applied and of how the apply
    // ended; none by default.
    void setRecorder(ChangeRecorder* recorder) { m_recorder = recorder; }
    // Plans also read the two cells they would otherwise write unread (the
    // supplier's advance, the bill's balance), so every cell has its value
    // before: one more statement per item. Off by default.
    void setReadsStoredValues(bool on) { m_readsStoredValues = on; }

    // Opens the supplier's bills and computes the chain in the cache (the
    // grid shows it). Raises for an error before the chain (the query file,
    // the open); an error inside the chain ends the plan there. A supplier
    // without its PROVIDER row has no advance cell.
    ChangeSet planSupplier(const std::string& supplier);
    // planSupplier's chain and advance for a supplier whose bills are rows
    // [first, end) of the supplier cache, opened already (on the bills of
    // several suppliers, each one's together in bill order).
    ChangeSet planSupplierRows(const std::string& supplier, int first, int end);
    // planSupplier's chain, reads and cache edits, its bills' cells left in
    // the cache.
    SupplierChain planSupplierChain(const std::string& supplier);
    // The chain's bills [first, end) as a plan of theirs: two cells each,
    // as planSupplier's plan has them (the values before from the cache's
    // change log); the last part (end == chain.bills) ends with the tail's
    // cells and error. Valid until the cache is edited or reopened.
    ChangeSet chainPart(const SupplierChain& chain, size_t first, size_t end) const;
    // Stores each bill, then the advance, and clears the log; a plan that
    // failed stores its bills and raises its error.
    void applySupplier(const std::string& supplier, const ChangeSet& plan);
    // applySupplier a part at a time: beginSupplierApply, then each part's
    // bills (the first of them bill `firstBill` of `totalBills`), then the
    // end: the tail's error raised, or the advance stored and the log
    // cleared.
    void beginSupplierApply() noexcept { m_cellsStored = 0; }
    void storeBills(const ChangeSet& part, size_t firstBill, size_t totalBills);
    void finishSupplier(const std::string& supplier, const ChangeSet& tail, size_t bills);
    // What a whole apply of the supplier's plan tells its recorder: the
    // advance read back as the server stored it (in the transaction of an
    // all-or-nothing apply, before its commit); nothing without the row.
    ApplyOutcome supplierApplied(const std::string& supplier, const ChangeSet& plan);
    void recalculateSupplier(const std::string& supplier);

    // Opens the bill's payment lines and computes their balances in the cache.
    // A bill without its INSTORAGE_MASTER row has no balance cell.
    ChangeSet planReceivingBill(const std::string& bill);
    // Writes the lines back (all or none), then the bill's balance, and logs
    // it. Applies the plan last made: the lines go from the cache's edits.
    void applyReceivingBill(const std::string& bill, const ChangeSet& plan);
    void recalculateReceivingBill(const std::string& bill);
    // How many of the plan's cells, from the first, the last apply saw
    // committed (each statement commits as it returns): all of them once it
    // ended whole, those before the statement that failed otherwise.
    size_t cellsStored() const noexcept { return m_cellsStored; }

    // Every receiving bill with a negative balance, read to the end before
    // anything changes.
    NegativeBills listNegativeBills();

private:
    // The column of the row the statement finds; nothing when it finds none.
    std::optional<FieldValue> readStoredValue(const std::vector<std::string>& statement, const char* keyParam,
                                              const std::string& key, const char* column);
    // Opens the supplier's bills in the cache, saving the query file first.
    void openSupplierBills(const std::string& supplier);
    // plan: null when the cells stay in the cache; walked: the bills done.
    void walkChain(ChangeSet* plan, int end, size_t& walked);
    double walkLines(double balance, ChangeSet& plan);
    void planAdvance(ChangeSet& plan, const std::string& supplier, int first, int end);
    bool hasPaymentBills(const std::string& supplier);
    void storePaymentBill(const CellChange& prePay, const CellChange& overPay);
    void storeAdvance(const std::string& supplier);
    void writeBackLines();
    void storeBillBalance(const std::string& bill, double balance);
    std::optional<double> readStartingBalance(const std::string& bill);

    DataComponents m_data;
    RecalcObserver& m_observer;
    std::string m_queryFile;
    ChangeRecorder* m_recorder = nullptr;
    bool m_readsStoredValues = false;
    // The balance the last bill plan computed: what the window's statement
    // stores when the plan has no balance cell (the bill's row is missing).
    double m_billBalance = 0;
    size_t m_cellsStored = 0;
};

} // namespace tallyfix::recalc
