#include "recalc/Recalculator.h"

#include "data/ClientDataSet.h"
#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "data/Tables.h"
#include "recalc/Arithmetic.h"
#include "recalc/QueryFile.h"
#include "recalc/Statements.h"

#include <cassert>
#include <memory>

namespace tallyfix::recalc {

namespace {

namespace PM = tables::PAY_MASTER;
namespace PS = tables::PAY_SUB;
namespace PR = tables::PROVIDER;
namespace IM = tables::INSTORAGE_MASTER;

bool holdsText(const TSQLQuery& query, const std::vector<std::string>& lines)
{
    if (query.SQL.Count() != static_cast<int>(lines.size()))
        return false;
    for (int i = 0; i < query.SQL.Count(); ++i)
        if (query.SQL[i] != lines[static_cast<size_t>(i)])
            return false;
    return true;
}

// Closes the statement and gives it a new text. A statement that holds the
// text already keeps it, with its parsed parameters and its command: a long
// run sets the same texts once per item.
void setText(TSQLQuery& query, const std::vector<std::string>& lines)
{
    query.Close();
    if (holdsText(query, lines))
        return;
    query.SQL.Clear();
    for (const std::string& line : lines)
        query.SQL.Add(line);
}

PaymentBillAmounts amountsOf(const TClientDataSet& bills)
{
    return PaymentBillAmounts{
        bills.FieldByName(PM::TOTAL_PLUS).value(),    bills.FieldByName(PM::TOT_DISCOUNT).value(),
        bills.FieldByName(PM::CASH_AMT).value(),      bills.FieldByName(PM::PAGE_AMT).value(),
        bills.FieldByName(PM::BANK_IO).value(),       bills.FieldByName(PM::TAKE_PRE).value(),
        bills.FieldByName(tables::SUM_PATCH).value(),
    };
}

// SUM over the column of rows [first, end): nulls left out, null when all are null.
FieldValue columnSum(const TClientDataSet& cache, const TField& field, int first, int end)
{
    FieldValue sum;
    for (int row = first; row < end; ++row)
        sum = columnSumWith(sum, cache.valueAt(row, field));
    return sum;
}

RowKey singleKey(const char* column, const std::string& value)
{
    return RowKey{{{column, FieldValue(value)}}};
}

} // namespace

std::string RowKey::text() const
{
    std::string text;
    for (const auto& [column, value] : columns) {
        if (!text.empty())
            text += '/';
        text += valueText(value);
    }
    return text;
}

Recalculator::Recalculator(DataComponents data, RecalcObserver& observer, std::string queryFile)
    : m_data(data), m_observer(observer), m_queryFile(std::move(queryFile))
{
}

// ---- The supplier's prepayment chain ----

void Recalculator::openSupplierBills(const std::string& supplier)
{
    const std::string queryText = sql::joinLines(sql::supplierBills());
    if (!m_queryFile.empty())
        saveQueryFile(m_queryFile, queryText);

    TClientDataSet& bills = m_data.supplierBills;
    bills.Close();
    bills.setCommandText(queryText);
    bills.ParamByName(PM::PROVIDER_ID).setValue(supplier);
    bills.Open();
}

ChangeSet Recalculator::planSupplier(const std::string& supplier)
{
    openSupplierBills(supplier);
    return planSupplierRows(supplier, 0, m_data.supplierBills.RecordCount());
}

ChangeSet Recalculator::planSupplierRows(const std::string& supplier, int first, int end)
{
    TClientDataSet& bills = m_data.supplierBills;
    ChangeSet plan;
    plan.reserveRows(static_cast<size_t>(end - first));
    try {
        if (first < end) {
            bills.moveTo(first);
            size_t walked = 0;
            walkChain(&plan, end, walked);
        }
        planAdvance(plan, supplier, first, end);
    } catch (...) {
        plan.failure = std::current_exception();
    }
    return plan;
}

SupplierChain Recalculator::planSupplierChain(const std::string& supplier)
{
    openSupplierBills(supplier);
    TClientDataSet& bills = m_data.supplierBills;
    const int end = bills.RecordCount();
    SupplierChain chain;
    try {
        if (end > 0) {
            bills.moveTo(0);
            walkChain(nullptr, end, chain.bills);
        }
        planAdvance(chain.tail, supplier, 0, end);
    } catch (...) {
        chain.tail.failure = std::current_exception();
    }
    return chain;
}

ChangeSet Recalculator::chainPart(const SupplierChain& chain, size_t first, size_t end) const
{
    assert(first <= end && end <= chain.bills);
    const TClientDataSet& bills = m_data.supplierBills;
    const TField& id = bills.FieldByName(PM::MASTERBILLID);
    const TField& prePay = bills.FieldByName(PM::PRE_PAY);
    const TField& overPay = bills.FieldByName(PM::OVER_PAY);
    ChangeSet part;
    part.reserveRows(end - first);
    for (size_t bill = first; bill < end; ++bill) {
        const int row = static_cast<int>(bill);
        const RowKey key{{{PM::MASTERBILLID, bills.valueAt(row, id)}}};
        part.addRow({PM::Table, key, PM::PRE_PAY, bills.originalValueAt(row, prePay), bills.valueAt(row, prePay)},
                    {PM::Table, key, PM::OVER_PAY, bills.originalValueAt(row, overPay), bills.valueAt(row, overPay)});
    }
    // A part before the last holds bills only.
    part.ownRowFound = false;
    if (end == chain.bills) {
        part.cells.insert(part.cells.end(), chain.tail.cells.begin(), chain.tail.cells.end());
        part.failure = chain.tail.failure;
        part.ownRowFound = chain.tail.ownRowFound;
        part.keyFound = chain.tail.keyFound;
    }
    return part;
}

// Walks the bills up to row `end` in bill-number order, carrying the running
// prepayment. Each bill's figures go into the cache (the grid's running
// column too) and, given a plan, into it as its two stored cells.
void Recalculator::walkChain(ChangeSet* plan, int end, size_t& walked)
{
    TClientDataSet& bills = m_data.supplierBills;
    TField& prePay = bills.FieldByName(PM::PRE_PAY);
    TField& overPay = bills.FieldByName(PM::OVER_PAY);
    TField& coverPay = bills.FieldByName(tables::COVER_PAY);
    double prepayment = openingPrepayment(bills.FieldByName(PR::BEFORE_ADVPAY).value(), coverPay.value());
    while (!bills.Eof() && bills.RecNo() < end) {
        const RowKey key{{{PM::MASTERBILLID, bills.FieldByName(PM::MASTERBILLID).value()}}};
        const FieldValue prePayBefore = prePay.value();
        const FieldValue overPayBefore = overPay.value();
        bills.Edit();
        prePay.setValue(prepayment);
        const PaymentBillFigures figures = chainStep(prepayment, amountsOf(bills));
        overPay.setValue(figures.overPay);
        prepayment = figures.prepaymentAfter;
        // A whole-number field: fails beyond 32 bits, before the bill is planned.
        coverPay.setValue(prepayment);
        if (plan)
            plan->addRow({PM::Table, key, PM::PRE_PAY, prePayBefore, prePay.value()},
                         {PM::Table, key, PM::OVER_PAY, overPayBefore, overPay.value()});
        ++walked;
        bills.Next();
    }
}

// The advance the database will compute: overpayments less prepayments
// taken over all the supplier's bills (the cache's rows [first, end)), 0
// without bills. Summed here in bill order; the server may sum in another
// order. The bills come joined with the supplier's PROVIDER row, so a
// supplier with bills has one; for a supplier without, the row is read: no
// row, no advance (the window's statement changes no row), and a key that
// no payment bill names either names nothing.
void Recalculator::planAdvance(ChangeSet& plan, const std::string& supplier, int first, int end)
{
    std::optional<FieldValue> stored;
    if (first == end || m_readsStoredValues) {
        stored = readStoredValue(sql::storedAdvance(), PR::PROVIDER_ID, supplier, PR::ADVPAY);
        if (!stored) {
            plan.ownRowFound = false;
            plan.keyFound = first < end || hasPaymentBills(supplier);
            return;
        }
    }
    const TClientDataSet& bills = m_data.supplierBills;
    FieldValue advance(0);
    if (first < end)
        advance = columnSum(bills, bills.FieldByName(PM::OVER_PAY), first, end) -
                  columnSum(bills, bills.FieldByName(PM::TAKE_PRE), first, end);
    plan.cells.push_back({PR::Table, singleKey(PR::PROVIDER_ID, supplier), PR::ADVPAY,
                          m_readsStoredValues ? stored : std::nullopt, advance});
}

// Payment bills that name a supplier without a PROVIDER row: the supplier
// query's join leaves them out.
bool Recalculator::hasPaymentBills(const std::string& supplier)
{
    const std::optional<FieldValue> count =
        readStoredValue(sql::supplierBillCount(), PR::PROVIDER_ID, supplier, "BILLS");
    return count && count->toDouble() > 0;
}

void Recalculator::applySupplier(const std::string& supplier, const ChangeSet& plan)
{
    beginSupplierApply();
    storeBills(plan, 0, plan.rowCount());
    finishSupplier(supplier, plan, plan.rowCount());
}

void Recalculator::storeBills(const ChangeSet& part, size_t firstBill, size_t totalBills)
{
    const size_t billCount = part.rowCount();
    for (size_t i = 0; i < billCount; ++i) {
        const auto [prePay, overPay] = part.rowCells(i);
        storePaymentBill(prePay, overPay);
        const size_t bill = firstBill + i;
        m_cellsStored = 2 * (bill + 1);
        m_observer.progress(ItemKind::Supplier, bill + 1, totalBills);
    }
}

void Recalculator::finishSupplier(const std::string& supplier, const ChangeSet& tail, size_t bills)
{
    if (tail.failed())
        std::rethrow_exception(tail.failure);
    storeAdvance(supplier);
    m_cellsStored = 2 * bills + (tail.ownCell() ? 1 : 0);
    m_observer.logCleared();
}

void Recalculator::recalculateSupplier(const std::string& supplier)
{
    const ChangeSet plan = planSupplier(supplier);
    applyRecorded(
        m_recorder, ItemKind::Supplier, supplier, plan,
        [&] {
            applySupplier(supplier, plan);
            // Without a journal the window's statements are all there is.
            return m_recorder ? supplierApplied(supplier, plan) : ApplyOutcome{};
        },
        [&](std::exception_ptr error) { return failedApply(error, m_cellsStored); });
}

ApplyOutcome Recalculator::supplierApplied(const std::string& supplier, const ChangeSet& plan)
{
    ApplyOutcome whole;
    if (plan.ownCell())
        whole.storedAdvance = readStoredValue(sql::storedAdvance(), PR::PROVIDER_ID, supplier, PR::ADVPAY);
    return whole;
}

std::optional<FieldValue> Recalculator::readStoredValue(const std::vector<std::string>& statement,
                                                        const char* keyParam, const std::string& key,
                                                        const char* column)
{
    TSQLQuery& query = m_data.startingBalance;
    setText(query, statement);
    query.ParamByName(keyParam).setValue(key);
    query.Open();
    if (query.Eof())
        return std::nullopt;
    return query.FieldByName(column).value();
}

// One bill's prepayment and overpayment, committed as it returns.
void Recalculator::storePaymentBill(const CellChange& prePay, const CellChange& overPay)
{
    assert(prePay.column == PM::PRE_PAY && overPay.column == PM::OVER_PAY);
    TSQLQuery& query = m_data.updates;
    setText(query, sql::storePaymentBill());
    query.ParamByName(PM::PRE_PAY).setValue(prePay.after);
    query.ParamByName(PM::OVER_PAY).setValue(overPay.after);
    query.ParamByName(PM::MASTERBILLID).setValue(prePay.row.columns.front().second);
    query.ExecSQLUncounted();
}

void Recalculator::storeAdvance(const std::string& supplier)
{
    TSQLQuery& query = m_data.updates;
    setText(query, sql::storeAdvance());
    query.ParamByName(PR::PROVIDER_ID).setValue(supplier);
    query.ExecSQLUncounted();
}

// ---- The receiving bill's running balance ----

ChangeSet Recalculator::planReceivingBill(const std::string& bill)
{
    TClientDataSet& lines = m_data.paymentLines;
    lines.Close();
    lines.setCommandText(sql::paymentLines());
    lines.ParamByName(PS::TRAN_BILLID).setValue(bill);
    lines.Open();
    const std::optional<double> start = readStartingBalance(bill);

    std::optional<FieldValue> stored;
    if (start && m_readsStoredValues)
        stored = readStoredValue(sql::storedBillBalance(), IM::MASTERBILLID, bill, IM::SURPLUS);

    // A bill without its INSTORAGE_MASTER row starts from 0 and gets no
    // balance cell; the window still runs its statement, which changes no row.
    ChangeSet plan;
    plan.ownRowFound = start.has_value();
    plan.keyFound = start || lines.RecordCount() > 0;
    try {
        m_billBalance = walkLines(start.value_or(0), plan);
        if (start)
            plan.cells.push_back(billBalanceCell(bill, stored, m_billBalance));
    } catch (...) {
        plan.failure = std::current_exception();
    }
    return plan;
}

// The bill's balance before any line, rounded to 15 significant digits by its
// passage through text; 0 for a null amount, nothing for a missing bill.
std::optional<double> Recalculator::readStartingBalance(const std::string& bill)
{
    TSQLQuery& query = m_data.startingBalance;
    setText(query, sql::startingBalance());
    query.ParamByName(IM::MASTERBILLID).setValue(bill);
    query.Open();
    if (query.Eof())
        return std::nullopt;
    return numberFromText(query.FieldByName(IM::SURPLUS).text(), 0);
}

PaymentLine paymentLineAt(const TDataSet& lines)
{
    PaymentLine line{{{{PS::MASTERBILLID, lines.FieldByName(PS::MASTERBILLID).value()}}},
                     lines.FieldByName(PS::SURPLUS).value(),
                     lines.FieldByName(PS::NEW_SURPLUS).value(),
                     lines.FieldByName(PS::PATCH_AMT).value()};
    if (const TField* lineNo = lines.FindField("LINE_NO"))
        line.key.columns.emplace_back("LINE_NO", lineNo->value());
    return line;
}

double planPaymentLine(ChangeSet& plan, const PaymentLine& line, double balance)
{
    const double after = balanceAfterLine(balance, line.patchAmt);
    plan.addRow({PS::Table, line.key, PS::SURPLUS, line.surplus, FieldValue(balance)},
                {PS::Table, line.key, PS::NEW_SURPLUS, line.newSurplus, FieldValue(after)});
    return after;
}

CellChange billBalanceCell(const std::string& bill, std::optional<FieldValue> stored, double balance)
{
    return {IM::Table, singleKey(IM::MASTERBILLID, bill), IM::SURPLUS, std::move(stored), FieldValue(balance)};
}

// Sets each line's balance before and after it; returns the balance after the
// last line, or the starting balance when there is no line.
double Recalculator::walkLines(double balance, ChangeSet& plan)
{
    TClientDataSet& lines = m_data.paymentLines;
    while (!lines.Eof()) {
        const PaymentLine line = paymentLineAt(lines);
        lines.Edit();
        lines.FieldByName(PS::SURPLUS).setValue(balance);
        const double after = planPaymentLine(plan, line, balance);
        lines.FieldByName(PS::NEW_SURPLUS).setValue(after);
        lines.Next();
        balance = after;
    }
    return balance;
}

void Recalculator::applyReceivingBill(const std::string& bill, const ChangeSet& plan)
{
    // Nothing of a failed plan reached the database: its lines are only in the cache.
    m_cellsStored = 0;
    if (plan.failed())
        std::rethrow_exception(plan.failure);
    writeBackLines();
    m_cellsStored = plan.rowCellCount();
    const CellChange* own = plan.ownCell();
    const double balance = own ? own->after.toDouble() : m_billBalance;
    storeBillBalance(bill, balance);
    m_cellsStored = plan.cells.size();
    m_observer.logLine(generalNumberText(balance));
}

void Recalculator::recalculateReceivingBill(const std::string& bill)
{
    const ChangeSet plan = planReceivingBill(bill);
    applyRecorded(m_recorder, ItemKind::ReceivingBill, bill, plan, [&] { applyReceivingBill(bill, plan); },
                  [&](std::exception_ptr error) { return failedApply(error, m_cellsStored); });
}

// Writes the lines back, all or none; a line that could not be written stops
// the recalculation, so the bill's balance never disagrees with its lines.
void Recalculator::writeBackLines()
{
    TClientDataSet& lines = m_data.paymentLines;
    if (lines.ApplyUpdates(0) > 0) {
        const ApplyError& failed = lines.lastApplyErrors().front();
        throw EDatabaseError(failed.message, failed.kind);
    }
}

void Recalculator::storeBillBalance(const std::string& bill, double balance)
{
    TSQLQuery& query = m_data.updates;
    setText(query, sql::storeBillBalance());
    query.ParamByName(IM::SURPLUS).setValue(balance);
    query.ParamByName(IM::MASTERBILLID).setValue(bill);
    query.ExecSQLUncounted();
}

// ---- The automatic run ----

NegativeBills Recalculator::listNegativeBills()
{
    TSQLQuery& query = m_data.negativeBills;
    setText(query, sql::negativeBills());
    query.Open();
    NegativeBills list;
    // Taken by position: the bill number, then its supplier (null gives "").
    while (!query.Eof()) {
        list.bills.push_back(query.Field(0).text());
        list.suppliers.push_back(query.Field(1).text());
        query.Next();
    }
    return list;
}

ApplyOutcome failedApply(std::exception_ptr error, size_t committed)
{
    ApplyOutcome outcome{error, committed, false, {}};
    try {
        std::rethrow_exception(error);
    } catch (const EDatabaseError& failure) {
        outcome.restUnknown = failure.errorKind() == DatabaseErrorKind::LostConnection;
    } catch (...) {
    }
    return outcome;
}

} // namespace tallyfix::recalc
