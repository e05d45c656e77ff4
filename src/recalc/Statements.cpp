/*
 * Builds the SQL texts for payment bills, suppliers and receiving bills, and runs none of them.
 * Fixed texts are function-local statics, built at the first call and handed out by const
 * reference; texts for several keys are built anew for the count given. The single-key and
 * many-key queries share supplierBillColumns and startingBalanceExpression, so a change to either
 * reaches both and their figures stay alike.
 */
#include "recalc/Statements.h"

namespace tallyfix::recalc::sql {

namespace {

// A supplier's bill as the grid shows it, and where the columns come from.
const std::vector<std::string>& supplierBillColumns()
{
    // COVER_PAY is not a stored column: the constant 0 gives the result an integer column for the
    // running prepayment. The two SUM_PATCH literals have no comma between them and form one
    // element; COALESCE turns the null sum of a bill without PAY_SUB rows into 0.
    static const std::vector<std::string> lines{
        "SELECT PAY_MASTER.MASTERBILLID,",
        "PAY_MASTER.PROVIDER_ID,",
        "PAY_MASTER.PROJ_ID,",
        "PROVIDER.BEFORE_ADVPAY,",
        "PAY_MASTER.CASH_AMT,",
        "PAY_MASTER.PAGE_AMT,",
        "PAY_MASTER.BANK_IO,",
        "PAY_MASTER.PRE_PAY,",
        "PAY_MASTER.TAKE_PRE,",
        "PAY_MASTER.TOT_DISCOUNT,",
        "PAY_MASTER.TOT_PATCH,",
        "COALESCE((SELECT SUM(PAY_SUB.PATCH_AMT) FROM PAY_SUB WHERE PAY_SUB.MASTERBILLID = "
        "PAY_MASTER.MASTERBILLID), 0) AS SUM_PATCH,",
        "PAY_MASTER.TOT_NPAY,",
        "PAY_MASTER.OVER_PAY,",
        "PAY_MASTER.TOTAL_PLUS,",
        "PAY_MASTER.MONTHCASH_DIS,",
        "CAST(0 AS INTEGER) AS COVER_PAY",
        "FROM PAY_MASTER INNER JOIN PROVIDER ON PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID",
    };
    return lines;
}

} // namespace

const std::vector<std::string>& supplierBills()
{
    static const std::vector<std::string> lines = [] {
        // Works on a copy, because billsOfSuppliers uses the same column list and must not inherit
        // this WHERE.
        std::vector<std::string> text = supplierBillColumns();
        text.push_back("WHERE PAY_MASTER.PROVIDER_ID = :PROVIDER_ID");
        // The prepayment is carried from bill to bill, so this order decides the figures.
        text.push_back("ORDER BY PAY_MASTER.MASTERBILLID");
        return text;
    }();
    return lines;
}

const std::vector<std::string>& storePaymentBill()
{
    // storeBill in SupplierRecalc.cpp spells out the same two lines itself, so a change here does
    // not reach it.
    static const std::vector<std::string> lines{
        "UPDATE PAY_MASTER SET PRE_PAY = :PRE_PAY , OVER_PAY = :OVER_PAY  ",
        "  WHERE MASTERBILLID = :MASTERBILLID ",
    };
    return lines;
}

// A supplier without bills gets 0 rather than the null of two empty sums.
const std::vector<std::string>& storeAdvance()
{
    // The inner select is tied to the outer row by PROVIDER_ID, so one parameter is enough. It
    // sums OVER_PAY as stored, so the supplier's bills must be updated before this runs.
    static const std::vector<std::string> lines{
        "UPDATE PROVIDER SET ADVPAY = (SELECT CASE WHEN COUNT(*) = 0 THEN 0 "
        "ELSE SUM(PAY_MASTER.OVER_PAY) - SUM(PAY_MASTER.TAKE_PRE) END",
        "FROM PAY_MASTER",
        "WHERE PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID)",
        "WHERE PROVIDER.PROVIDER_ID = :PROVIDER_ID",
    };
    return lines;
}

const std::string& paymentLines()
{
    static const std::string text =
        "SELECT * FROM PAY_SUB WHERE TRAN_BILLID = :TRAN_BILLID ORDER BY MASTERBILLID";
    return text;
}

namespace {

// A receiving bill's balance before its lines, in every statement that reads it.
const std::string startingBalanceExpression = "TOTAL_MONEY - TOTAL_DISCOUNT - TOTAL_DISCOUNT2 - NOW_PAY";

} // namespace

const std::vector<std::string>& startingBalance()
{
    // TOTAL_MONEY 1000, TOTAL_DISCOUNT 50, TOTAL_DISCOUNT2 20 and NOW_PAY 300 give 630. SURPLUS is
    // only the alias here; the stored column of that name is not read.
    static const std::vector<std::string> lines{
        "SELECT " + startingBalanceExpression + " AS SURPLUS FROM INSTORAGE_MASTER",
        "WHERE MASTERBILLID = :MASTERBILLID",
    };
    return lines;
}

const std::vector<std::string>& storeBillBalance()
{
    static const std::vector<std::string> lines{
        "UPDATE INSTORAGE_MASTER SET SURPLUS = :SURPLUS WHERE MASTERBILLID = :MASTERBILLID",
    };
    return lines;
}

const std::vector<std::string>& negativeBills()
{
    // A null SURPLUS does not pass the comparison, and a supplier comes back once for each of its
    // negative bills.
    static const std::vector<std::string> lines{
        "SELECT MASTERBILLID,PROVIDER_ID FROM INSTORAGE_MASTER WHERE SURPLUS < 0 ",
    };
    return lines;
}

const std::vector<std::string>& storedAdvance()
{
    static const std::vector<std::string> lines{
        "SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = :PROVIDER_ID",
    };
    return lines;
}

const std::vector<std::string>& supplierBillCount()
{
    static const std::vector<std::string> lines{
        "SELECT COUNT(*) AS BILLS FROM PAY_MASTER WHERE PROVIDER_ID = :PROVIDER_ID",
    };
    return lines;
}

const std::vector<std::string>& storedBillBalance()
{
    static const std::vector<std::string> lines{
        "SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = :MASTERBILLID",
    };
    return lines;
}

const std::vector<std::string>& currentTransaction()
{
    static const std::vector<std::string> lines{"SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"};
    return lines;
}

namespace {

// "(:NAME0, :NAME1, ...)" for an IN list of `count` parameters.
std::string parameterList(const std::string& name, size_t count)
{
    std::string list = "(";
    // Name N and count 3 give "(:N0, :N1, :N2)". Count 0 gives "()", which is not a valid IN list,
    // so callers need at least one key.
    for (size_t i = 0; i < count; ++i)
        list += (i ? ", :" : ":") + name + std::to_string(i);
    return list + ")";
}

} // namespace

std::string paymentLinesOfBills(size_t count)
{
    // Sorted by payment bill only, so lines of different receiving bills can come mixed;
    // TRAN_BILLID tells them apart.
    return "SELECT * FROM PAY_SUB WHERE TRAN_BILLID IN " + parameterList("TRAN_BILLID", count) +
           " ORDER BY MASTERBILLID";
}

std::string billsOfSuppliers(size_t count)
{
    std::vector<std::string> text = supplierBillColumns();
    text.push_back("WHERE PAY_MASTER.PROVIDER_ID IN " + parameterList("PROVIDER_ID", count));
    text.push_back("ORDER BY PAY_MASTER.PROVIDER_ID, PAY_MASTER.MASTERBILLID");
    return joinLines(text);
}

std::string startingBalancesOfBills(size_t count)
{
    // There is no ORDER BY, so rows have to be matched by MASTERBILLID and not by position.
    return "SELECT MASTERBILLID, " + startingBalanceExpression +
           " AS STARTING, SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID IN " + parameterList("MASTERBILLID", count);
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace tallyfix::recalc::sql
