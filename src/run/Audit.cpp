#include "run/Audit.h"

#include "data/Field.h"
#include "data/SQLDataSet.h"
#include "data/Tables.h"
#include "recalc/Arithmetic.h"

#include <optional>

namespace tallyfix::run {

namespace {

namespace PM = tables::PAY_MASTER;
namespace PS = tables::PAY_SUB;
namespace PR = tables::PROVIDER;
namespace IM = tables::INSTORAGE_MASTER;
using recalc::CellChange;
using recalc::ChangeSet;
using recalc::ItemKind;
using recalc::RowKey;

// The supplier's bills as the supplier plan reads them (the same SUM_PATCH
// expression, so the server sums in the same order), for every supplier.
const char* const kSupplierAudit =
    "SELECT PROVIDER.PROVIDER_ID, PROVIDER.BEFORE_ADVPAY, PROVIDER.ADVPAY,\r\n"
    "PAY_MASTER.MASTERBILLID, PAY_MASTER.TOTAL_PLUS, PAY_MASTER.TOT_DISCOUNT, PAY_MASTER.CASH_AMT,\r\n"
    "PAY_MASTER.PAGE_AMT, PAY_MASTER.BANK_IO, PAY_MASTER.TAKE_PRE,\r\n"
    "COALESCE((SELECT SUM(PAY_SUB.PATCH_AMT) FROM PAY_SUB WHERE PAY_SUB.MASTERBILLID = "
    "PAY_MASTER.MASTERBILLID), 0) AS SUM_PATCH,\r\n"
    "PAY_MASTER.PRE_PAY, PAY_MASTER.OVER_PAY\r\n"
    "FROM PROVIDER LEFT JOIN PAY_MASTER ON PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID\r\n"
    "ORDER BY PROVIDER.PROVIDER_ID, PAY_MASTER.MASTERBILLID";
enum SupplierColumn { SupplierId, BeforeAdvpay, Advpay, BillId, TotalPlus, TotDiscount, CashAmt, PageAmt,
                      BankIo, TakePre, SumPatch, PrePay, OverPay };

// The payment lines of every receiving bill with the bill's starting balance
// (the same expression as the bill plan's) and its stored balance. Lines of
// one payment bill for one receiving bill come in line order.
const char* const kBillAudit =
    "SELECT PAY_SUB.TRAN_BILLID, PAY_SUB.MASTERBILLID, PAY_SUB.LINE_NO, PAY_SUB.PATCH_AMT,\r\n"
    "PAY_SUB.SURPLUS, PAY_SUB.NEW_SURPLUS,\r\n"
    "INSTORAGE_MASTER.TOTAL_MONEY - INSTORAGE_MASTER.TOTAL_DISCOUNT - INSTORAGE_MASTER.TOTAL_DISCOUNT2 - "
    "INSTORAGE_MASTER.NOW_PAY AS STARTING_BALANCE,\r\n"
    "INSTORAGE_MASTER.SURPLUS AS STORED_BALANCE, INSTORAGE_MASTER.MASTERBILLID AS FOUND_BILL\r\n"
    "FROM PAY_SUB LEFT JOIN INSTORAGE_MASTER ON INSTORAGE_MASTER.MASTERBILLID = PAY_SUB.TRAN_BILLID\r\n"
    "WHERE PAY_SUB.TRAN_BILLID IS NOT NULL\r\n"
    "ORDER BY PAY_SUB.TRAN_BILLID, PAY_SUB.MASTERBILLID, PAY_SUB.LINE_NO";
enum BillColumn { BillNumber, LineBill, LineNo, PatchAmt, Surplus, NewSurplus, StartingBalance, StoredBalance,
                  FoundBill };

void openQuery(TSQLQuery& reader, const char* sql)
{
    reader.Close();
    reader.SQL.Clear();
    reader.SQL.Add(sql);
    reader.Open();
}

size_t countOf(TSQLQuery& reader, const char* sql)
{
    openQuery(reader, sql);
    const size_t count = reader.Eof() ? 0 : static_cast<size_t>(reader.Field(0).value().toDouble());
    reader.Close();
    return count;
}

std::vector<std::string> firstColumn(TSQLQuery& reader, const char* sql)
{
    openQuery(reader, sql);
    std::vector<std::string> keys;
    for (; !reader.Eof(); reader.Next())
        keys.push_back(reader.Field(0).text());
    reader.Close();
    return keys;
}

RowKey singleKey(const char* column, const std::string& value)
{
    return RowKey{{{column, FieldValue(value)}}};
}

// One supplier's chain, walked bill by bill as the supplier plan walks it in
// its cache: the new values pass through fields of the cache's kinds, so they
// convert (and fail) as there.
class SupplierChain {
public:
    explicit SupplierChain(const TSQLQuery& row)
        : m_supplier(row.Field(SupplierId).text()), m_storedAdvance(row.Field(Advpay).value())
    {
    }

    static constexpr ItemKind kKind = ItemKind::Supplier;
    static constexpr int kKeyColumn = SupplierId;
    const std::string& key() const { return m_supplier; }

    void add(const TSQLQuery& row)
    {
        // A supplier without bills has one row, without a bill.
        if (m_plan.failed() || row.Field(BillId).isNull())
            return;
        try {
            walk(row);
        } catch (...) {
            m_plan.failure = std::current_exception();
        }
    }

    ChangeSet finish()
    {
        if (m_plan.failed())
            return std::move(m_plan);
        const FieldValue advance = m_bills > 0 ? m_overPaySum - m_takePreSum : FieldValue(0);
        m_plan.cells.push_back({PR::Table, singleKey(PR::PROVIDER_ID, m_supplier), PR::ADVPAY, m_storedAdvance, advance});
        return std::move(m_plan);
    }

private:
    void walk(const TSQLQuery& row)
    {
        // The grid's running column holds 0 when the chain starts.
        if (m_bills++ == 0)
            m_prepayment = recalc::openingPrepayment(row.Field(BeforeAdvpay).value(), FieldValue(0));
        const RowKey key{{{PM::MASTERBILLID, row.Field(BillId).value()}}};
        m_prePay.setValue(m_prepayment);
        const recalc::PaymentBillFigures figures = recalc::chainStep(
            m_prepayment, {row.Field(TotalPlus).value(), row.Field(TotDiscount).value(), row.Field(CashAmt).value(),
                           row.Field(PageAmt).value(), row.Field(BankIo).value(), row.Field(TakePre).value(),
                           row.Field(SumPatch).value()});
        m_overPay.setValue(figures.overPay);
        m_prepayment = figures.prepaymentAfter;
        m_coverPay.setValue(m_prepayment);  // 32 bits, as the cache's column: may fail here
        m_plan.addRow({PM::Table, key, PM::PRE_PAY, row.Field(PrePay).value(), m_prePay.value()},
                      {PM::Table, key, PM::OVER_PAY, row.Field(OverPay).value(), m_overPay.value()});
        m_overPaySum = recalc::columnSumWith(m_overPaySum, m_overPay.value());
        m_takePreSum = recalc::columnSumWith(m_takePreSum, row.Field(TakePre).value());
    }

    std::string m_supplier;
    FieldValue m_storedAdvance;
    ChangeSet m_plan;
    size_t m_bills = 0;
    double m_prepayment = 0;
    FieldValue m_overPaySum;
    FieldValue m_takePreSum;
    TFloatField m_prePay{PM::PRE_PAY};
    TFloatField m_overPay{PM::OVER_PAY};
    TIntegerField m_coverPay{tables::COVER_PAY};
};

// One receiving bill's lines, walked as the bill plan walks them.
class BillLines {
public:
    explicit BillLines(const TSQLQuery& row)
        : m_bill(row.Field(BillNumber).text()), m_storedBalance(row.Field(StoredBalance).value())
    {
        // Lines whose receiving bill has no row: no balance cell.
        m_plan.ownRowFound = !row.Field(FoundBill).isNull();
        try {
            // Through its text, as the plan reads it: 15 significant digits.
            m_balance = numberFromText(row.Field(StartingBalance).text(), 0);
        } catch (...) {
            m_plan.failure = std::current_exception();
        }
    }

    static constexpr ItemKind kKind = ItemKind::ReceivingBill;
    static constexpr int kKeyColumn = BillNumber;
    const std::string& key() const { return m_bill; }

    void add(const TSQLQuery& row)
    {
        if (m_plan.failed())
            return;
        try {
            RowKey key{{{PS::MASTERBILLID, row.Field(LineBill).value()}, {"LINE_NO", row.Field(LineNo).value()}}};
            const double after = recalc::balanceAfterLine(m_balance, row.Field(PatchAmt).value());
            m_plan.addRow({PS::Table, key, PS::SURPLUS, row.Field(Surplus).value(), FieldValue(m_balance)},
                          {PS::Table, key, PS::NEW_SURPLUS, row.Field(NewSurplus).value(), FieldValue(after)});
            m_balance = after;
        } catch (...) {
            m_plan.failure = std::current_exception();
        }
    }

    ChangeSet finish()
    {
        if (!m_plan.failed() && m_plan.ownRowFound)
            m_plan.cells.push_back(
                {IM::Table, singleKey(IM::MASTERBILLID, m_bill), IM::SURPLUS, m_storedBalance, FieldValue(m_balance)});
        return std::move(m_plan);
    }

private:
    std::string m_bill;
    FieldValue m_storedBalance;
    ChangeSet m_plan;
    double m_balance = 0;
};

} // namespace

namespace {

// The query's rows come item by item, each item's together: an item is
// audited once its last row is read. False when the observer stopped the
// audit between two items.
template <class Item>
bool auditItems(TSQLQuery& reader, AuditObserver& observer)
{
    std::optional<Item> item;
    const auto finishItem = [&] {
        if (item)
            observer.itemAudited(planResult(Item::kKind, item->key(), item->finish()));
    };
    for (; !reader.Eof(); reader.Next()) {
        if (!item || reader.Field(Item::kKeyColumn).text() != item->key()) {
            finishItem();
            if (observer.stopRequested()) {
                reader.Close();
                return false;
            }
            item.emplace(reader);
        }
        item->add(reader);
    }
    finishItem();
    reader.Close();
    return true;
}

} // namespace

bool auditSuppliers(TSQLQuery& reader, AuditObserver& observer)
{
    observer.expectItems(countOf(reader, "SELECT COUNT(*) FROM PROVIDER"));
    openQuery(reader, kSupplierAudit);
    return auditItems<SupplierChain>(reader, observer);
}

bool auditReceivingBills(TSQLQuery& reader, AuditObserver& observer)
{
    observer.expectItems(countOf(reader, "SELECT COUNT(DISTINCT TRAN_BILLID) FROM PAY_SUB"));
    openQuery(reader, kBillAudit);
    return auditItems<BillLines>(reader, observer);
}

std::vector<std::string> allSuppliers(TSQLQuery& reader)
{
    return firstColumn(reader, "SELECT PROVIDER_ID FROM PROVIDER ORDER BY PROVIDER_ID");
}

std::vector<std::string> allReceivingBillsWithLines(TSQLQuery& reader)
{
    return firstColumn(reader,
                       "SELECT DISTINCT TRAN_BILLID FROM PAY_SUB WHERE TRAN_BILLID IS NOT NULL ORDER BY TRAN_BILLID");
}

} // namespace tallyfix::run
