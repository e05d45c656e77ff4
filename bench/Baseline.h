#pragma once
// The yardstick: plain loops on the Firebird client library that issue the
// statements the commands issue, with each text prepared once and nothing
// else done per row. Every writing statement outside a bill's line
// write-back (one transaction, as the command needs it whole) is committed as
// it returns, by the commit mode chosen; the benchmarks use the cheapest, one
// auto-commit transaction kept for the whole run. The queries share one
// read-only read-committed transaction for the whole run. Nothing is ended
// per item: that is the program's choice, not what the commands need.

#include "TableCheck.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix::bench {

enum class CommitMode {
    StartCommit,   // a transaction started and committed per statement
    AutoCommit,    // one transaction with isc_tpb_autocommit for the whole run
    Retaining,     // one transaction, commit retaining after each statement
};
const char* commitModeName(CommitMode mode);

class Baseline {
public:
    Baseline(const std::string& database, const std::string& password, CommitMode mode);
    ~Baseline();
    Baseline(const Baseline&) = delete;
    Baseline& operator=(const Baseline&) = delete;

    // The supplier recalculation: fetch the supplier's bills, one update per
    // bill, the supplier's advance.
    void recalculateSupplier(const std::string& supplier);
    // "Auto": the bills with a negative balance, each bill's lines written
    // back in one transaction and its balance stored, then each supplier.
    void runAutomatic();
    // Fetches every row of the supplier's bills; returns the rows and sets
    // rawBytes to the bytes of their values (texts by length, numbers by size).
    long fetchSupplierBills(const std::string& supplier, long& rawBytes);
    // Ends the run's transactions: the auto-commit (or retaining) one and
    // the read-only one the queries share.
    void finish();
    // Reads every table once: the old record versions the last run left are
    // collected here (called after each run, of the baseline and of the program alike).
    void collectGarbage();
    // Makes every receiving bill negative again, so each "Auto" run has the
    // same 1,000 bills to repair (not measured).
    void resetNegativeBills();
    // Makes the supplier's figures wrong again, in one bill of every
    // `everyNth` (1: every bill): its PRE_PAY one more than the chain gives.
    void spoilSupplier(const std::string& supplier, int everyNth);
    // Every row of the payables tables in key order, as text (not measured):
    // what a run left, for comparing the program's with the loop's.
    TableContents readPayables();
    // The number the next transaction will get: the transactions a run
    // started are the difference of two readings (this one starts one).
    long nextTransaction();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The supplier query of the command, line by line as it runs it.
std::string supplierBillQuery();

} // namespace tallyfix::bench
