// "調整": one receiving bill's running balance across its payment lines.

#include "recalc/Commands.h"

#include "data/ClientDataSet.h"
#include "data/Exception.h"
#include "data/SQLDataSet.h"
#include "data/Tables.h"

namespace tallyfix {

namespace {

namespace PS = tables::PAY_SUB;
namespace IM = tables::INSTORAGE_MASTER;

void openPaymentLines(TClientDataSet& lines, const std::string& bill)
{
    lines.Close();
    lines.setCommandText(std::string("SELECT * FROM ") + PS::Table + " WHERE " + PS::TRAN_BILLID
                         + " = :" + PS::TRAN_BILLID + " ORDER BY " + PS::MASTERBILLID);
    lines.ParamByName(PS::TRAN_BILLID).setValue(bill);
    lines.Open();
}

// The bill's balance before any line, rounded to 15 significant digits by its
// passage through text; 0 for a missing bill or a null amount.
double startingBalance(TSQLQuery& query, const std::string& bill)
{
    query.Close();
    query.SQL.Clear();
    query.SQL.Add(std::string("SELECT ") + IM::TOTAL_MONEY + " - " + IM::TOTAL_DISCOUNT + " - "
                  + IM::TOTAL_DISCOUNT2 + " - " + IM::NOW_PAY + " AS " + IM::SURPLUS + " FROM "
                  + IM::Table);
    query.SQL.Add(std::string("WHERE ") + IM::MASTERBILLID + " = :" + IM::MASTERBILLID);
    query.ParamByName(IM::MASTERBILLID).setValue(bill);
    query.Open();
    return numberFromText(query.FieldByName(IM::SURPLUS).text(), 0);
}

// Sets each line's balance before and after it; returns the balance after the
// last line, or the starting balance when there is no line.
double recalculateLines(TClientDataSet& lines, double balance)
{
    while (!lines.Eof()) {
        lines.Edit();
        lines.FieldByName(PS::SURPLUS).setValue(balance);
        const double patch = lines.FieldByName(PS::PATCH_AMT).value().toDouble();
        const double after = (FieldValue(balance) - FieldValue(patch)).toDouble();
        lines.FieldByName(PS::NEW_SURPLUS).setValue(after);
        lines.Next();
        balance = after;
    }
    return balance;
}

// Writes the lines back, all or none; a line that could not be written stops
// the command, so the bill's balance never disagrees with its lines.
void writeBackLines(TClientDataSet& lines)
{
    if (lines.ApplyUpdates(0) > 0)
        throw EDatabaseError(lines.lastApplyErrors().front().message);
}

void storeBillBalance(TSQLQuery& query, const std::string& bill, double balance)
{
    query.Close();
    query.SQL.Clear();
    query.SQL.Add(std::string("UPDATE ") + IM::Table + " SET " + IM::SURPLUS + " = :" + IM::SURPLUS
                  + " WHERE " + IM::MASTERBILLID + " = :" + IM::MASTERBILLID);
    query.ParamByName(IM::SURPLUS).setValue(balance);
    query.ParamByName(IM::MASTERBILLID).setValue(bill);
    query.ExecSQLUncounted();
}

} // namespace

void recalculateReceivingBill(CommandWindow& window, CommandData& data)
{
    const std::string bill = window.edit2Text();
    openPaymentLines(data.ClientDataSet2, bill);
    const double start = startingBalance(data.SQLQuery2, bill);
    const double balance = recalculateLines(data.ClientDataSet2, start);
    writeBackLines(data.ClientDataSet2);
    storeBillBalance(data.SQLQuery1, bill, balance);
    window.appendLogLine(generalNumberText(balance));
}

} // namespace tallyfix
