#pragma once
// The SQL texts the recalculations run, written out here exactly as they are
// sent, one text line per element. Values never appear in them: they travel
// as the named parameters.

#include <string>
#include <vector>

namespace tallyfix::recalc::sql {

// A supplier's payment bills with the 17 columns of the grid; parameter PROVIDER_ID.
const std::vector<std::string>& supplierBills();
// One bill's prepayment and overpayment; parameters PRE_PAY, OVER_PAY, MASTERBILLID.
const std::vector<std::string>& storePaymentBill();
// A supplier's advance from its bills; parameter PROVIDER_ID.
const std::vector<std::string>& storeAdvance();
// A receiving bill's payment lines; parameter TRAN_BILLID.
const std::string& paymentLines();
// A receiving bill's balance before its lines, as column SURPLUS; parameter MASTERBILLID.
const std::vector<std::string>& startingBalance();
// A receiving bill's remaining balance; parameters SURPLUS, MASTERBILLID.
const std::vector<std::string>& storeBillBalance();
// Every receiving bill with a negative balance and its supplier.
const std::vector<std::string>& negativeBills();
// The advance a supplier holds now, as column ADVPAY; parameter PROVIDER_ID.
const std::vector<std::string>& storedAdvance();
// How many payment bills name a supplier, as column BILLS; parameter PROVIDER_ID.
const std::vector<std::string>& supplierBillCount();
// The balance a receiving bill holds now, as column SURPLUS; parameter MASTERBILLID.
const std::vector<std::string>& storedBillBalance();
// The number of the transaction it runs in (the rows that transaction writes
// carry it once committed: what proves an item's commit when settling).
const std::vector<std::string>& currentTransaction();

// The payment lines of `count` receiving bills at once, each with its
// TRAN_BILLID; parameters TRAN_BILLID0 to TRAN_BILLID<count - 1>.
std::string paymentLinesOfBills(size_t count);
// The same bills' starting balances (column STARTING, the expression of
// startingBalance) beside their MASTERBILLID and stored SURPLUS; parameters
// MASTERBILLID0 to MASTERBILLID<count - 1>.
std::string startingBalancesOfBills(size_t count);

// The bills of `count` suppliers at once, as supplierBills gives them, each
// supplier's together and in the same order; parameters PROVIDER_ID0 to
// PROVIDER_ID<count - 1>.
std::string billsOfSuppliers(size_t count);

// Lines joined as one text, each followed by CR LF.
std::string joinLines(const std::vector<std::string>& lines);

} // namespace tallyfix::recalc::sql
