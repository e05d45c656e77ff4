// "單一廠商調整": one supplier's prepayment chain, bill by bill.

#include "recalc/Commands.h"

#include "data/ClientDataSet.h"
#include "data/Exception.h"
#include "data/SQLDataSet.h"
#include "data/Tables.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tallyfix {

namespace {

namespace PM = tables::PAY_MASTER;
namespace PS = tables::PAY_SUB;
namespace PR = tables::PROVIDER;

// The qualifier is needed because the joined tables share column names: PROVIDER_ID is in both
// PAY_MASTER and PROVIDER.
std::string column(const char* table, const char* name)
{
    return std::string(table) + "." + name;
}

// The supplier's bills with the 17 columns of the grid, one select item a line.
std::vector<std::string> supplierBillQuery()
{
    // SUM over no rows is null, so COALESCE makes a bill without PAY_SUB lines count as 0 patched.
    const std::string sumPatch = std::string("COALESCE((SELECT SUM(") + column(PS::Table, PS::PATCH_AMT)
        + ") FROM " + PS::Table + " WHERE " + column(PS::Table, PS::MASTERBILLID) + " = "
        + column(PM::Table, PM::MASTERBILLID) + "), 0) AS " + tables::SUM_PATCH + ",";
    return {
        std::string("SELECT ") + column(PM::Table, PM::MASTERBILLID) + ",",
        column(PM::Table, PM::PROVIDER_ID) + ",",
        column(PM::Table, PM::PROJ_ID) + ",",
        column(PR::Table, PR::BEFORE_ADVPAY) + ",",
        column(PM::Table, PM::CASH_AMT) + ",",
        column(PM::Table, PM::PAGE_AMT) + ",",
        column(PM::Table, PM::BANK_IO) + ",",
        column(PM::Table, PM::PRE_PAY) + ",",
        column(PM::Table, PM::TAKE_PRE) + ",",
        column(PM::Table, PM::TOT_DISCOUNT) + ",",
        column(PM::Table, PM::TOT_PATCH) + ",",
        sumPatch,
        column(PM::Table, PM::TOT_NPAY) + ",",
        column(PM::Table, PM::OVER_PAY) + ",",
        column(PM::Table, PM::TOTAL_PLUS) + ",",
        column(PM::Table, PM::MONTHCASH_DIS) + ",",
        std::string("CAST(0 AS INTEGER) AS ") + tables::COVER_PAY,
        std::string("FROM ") + PM::Table + " INNER JOIN " + PR::Table + " ON "
            + column(PM::Table, PM::PROVIDER_ID) + " = " + column(PR::Table, PR::PROVIDER_ID),
        std::string("WHERE ") + column(PM::Table, PM::PROVIDER_ID) + " = :PROVIDER_ID",
        std::string("ORDER BY ") + column(PM::Table, PM::MASTERBILLID),
    };
}

// The last line gets its CR LF too, so the saved file and the command text end with a line break.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Lets unique_ptr close the file on every way out, a throw included. The result of fclose is
// dropped, which is why saveQueryFile flushes and checks before it returns.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Replaces the query file's contents with the text.
void saveQueryFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps the CR LF pairs as they are; text mode on Windows would write CR CR LF.
    // Opening also empties an existing file, so a later write error does not leave the former
    // query in it.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw EFCreateError(format("Cannot create file \"%s\". %s", path.c_str(), std::strerror(errno)));
    // fwrite may only fill the buffer, so a full disk can show first at the flush; both are
    // checked.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()
        || std::fflush(file.get()) != 0)
        throw EFCreateError(format("Cannot create file \"%s\". %s", path.c_str(), std::strerror(errno)));
}

// Stores one bill's prepayment and overpayment, committed as it returns.
void storeBill(TSQLQuery& query, TClientDataSet& bills)
{
    // The same query object serves every bill and then the advance, so the former statement is
    // closed and its text cleared first.
    query.Close();
    query.SQL.Clear();
    query.SQL.Add("UPDATE PAY_MASTER SET PRE_PAY = :PRE_PAY , OVER_PAY = :OVER_PAY  ");
    query.SQL.Add("  WHERE MASTERBILLID = :MASTERBILLID ");
    // The values come from the current row of the bills, so this has to run after the row's new
    // figures are set and before Next.
    query.ParamByName(PM::PRE_PAY).setValue(bills.FieldByName(PM::PRE_PAY).value());
    query.ParamByName(PM::OVER_PAY).setValue(bills.FieldByName(PM::OVER_PAY).value());
    query.ParamByName(PM::MASTERBILLID).setValue(bills.FieldByName(PM::MASTERBILLID).value());
    query.ExecSQLUncounted();
}

// Walks the bills in bill-number order, carrying the running prepayment P.
void recalculateChain(TClientDataSet& bills, TSQLQuery& query)
{
    TField& beforeAdvpay = bills.FieldByName(PR::BEFORE_ADVPAY);
    TField& coverPay = bills.FieldByName(tables::COVER_PAY);
    // Read once, on the first row, so the caller must make sure there is one. COVER_PAY is still
    // the query's constant 0 here, which leaves BEFORE_ADVPAY as the opening prepayment.
    double prepayment = (beforeAdvpay.value() + coverPay.value()).toDouble();
    while (!bills.Eof()) {
        bills.Edit();
        bills.FieldByName(PM::PRE_PAY).setValue(prepayment);
        // TAKE_PRE counts as money paid on this bill here, and is taken off the running prepayment
        // below.
        const double sum = (bills.FieldByName(PM::TOTAL_PLUS).value()
                            + bills.FieldByName(PM::TOT_DISCOUNT).value()
                            + bills.FieldByName(PM::CASH_AMT).value()
                            + bills.FieldByName(PM::PAGE_AMT).value()
                            + bills.FieldByName(PM::BANK_IO).value()
                            + bills.FieldByName(PM::TAKE_PRE).value())
                               .toDouble();
        TField& overPay = bills.FieldByName(PM::OVER_PAY);
        overPay.setValue(FieldValue(sum) - bills.FieldByName(tables::SUM_PATCH).value());
        // A shortfall is cut to 0 before the prepayment is updated, so an underpaid bill does not
        // reduce what later bills start with.
        if (overPay.value() < FieldValue(0))
            overPay.setValue(FieldValue(0));
        // Starting from 100, a bill with CASH_AMT 500 and SUM_PATCH 450, other amounts 0, has
        // OVER_PAY 50 and leaves 150. The next, with CASH_AMT 200, TAKE_PRE 120 and SUM_PATCH 330,
        // comes to -10, is cut to 0 and leaves 150 + 0 - 120 = 30.
        prepayment = (FieldValue(prepayment) + overPay.value()
                      - bills.FieldByName(PM::TAKE_PRE).value())
                         .toDouble();
        // Only shows the running value in the grid's integer column. The next bill starts from the
        // double, not from this field.
        coverPay.setValue(prepayment);
        storeBill(query, bills);
        bills.Next();
    }
}

// The supplier's advance: overpayments less prepayments taken, over all the
// supplier's bills; 0 for a supplier without bills.
void storeAdvance(TSQLQuery& query, const std::string& supplier)
{
    // The server sums the stored rows, so this must follow the last storeBill. BEFORE_ADVPAY is
    // not in the sum, so ADVPAY is not simply the prepayment left at the end of the chain.
    query.Close();
    query.SQL.Clear();
    query.SQL.Add("UPDATE PROVIDER SET ADVPAY = (SELECT CASE WHEN COUNT(*) = 0 THEN 0 "
                  "ELSE SUM(PAY_MASTER.OVER_PAY) - SUM(PAY_MASTER.TAKE_PRE) END");
    query.SQL.Add("FROM PAY_MASTER");
    query.SQL.Add("WHERE PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID)");
    query.SQL.Add("WHERE PROVIDER.PROVIDER_ID = :PROVIDER_ID");
    query.ParamByName(PR::PROVIDER_ID).setValue(supplier);
    query.ExecSQLUncounted();
}

} // namespace

// Saves the supplier's query to the file, opens it in the grid's data set, recalculates bill by
// bill and then stores the advance. The file comes first, so if it cannot be written no row has
// been changed yet.
void recalculateSupplier(CommandWindow& window, CommandData& data, const std::string& queryFile)
{
    const std::string supplier = window.edit1Text();
    const std::vector<std::string> lines = supplierBillQuery();
    const std::string text = joinLines(lines);
    saveQueryFile(queryFile, text);

    TClientDataSet& bills = data.ClientDataSet1;
    bills.Close();
    bills.setCommandText(text);
    bills.ParamByName(PM::PROVIDER_ID).setValue(supplier);
    bills.Open();

    // The chain reads its opening figures from the first row, so it is skipped without bills; the
    // advance is stored all the same and becomes 0.
    if (!bills.Eof())
        recalculateChain(bills, data.SQLQuery1);
    storeAdvance(data.SQLQuery1, supplier);
    window.clearLog();
}

} // namespace tallyfix
