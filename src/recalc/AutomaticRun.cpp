// "Auto": every receiving bill with a negative balance, then their suppliers.

#include "recalc/Commands.h"

#include "data/SQLDataSet.h"

#include <vector>

namespace tallyfix {

void runAutomatic(CommandWindow& window, CommandData& data)
{
    TSQLQuery& query = data.SQLQuery3;
    query.Close();
    query.SQL.Clear();
    query.SQL.Add("SELECT MASTERBILLID,PROVIDER_ID FROM INSTORAGE_MASTER WHERE SURPLUS < 0 ");
    query.Open();

    // The whole list is taken before any recalculation changes the balances.
    std::vector<std::string> bills;
    std::vector<std::string> suppliers;
    while (!query.Eof()) {
        bills.push_back(query.Field(0).text());
        suppliers.push_back(query.Field(1).text());
        query.Next();
    }

    for (const std::string& bill : bills) {
        window.setEdit2Text(bill);
        if (!window.edit2Text().empty())
            window.clickSpeedButton3();
    }
    for (const std::string& supplier : suppliers) {
        window.setEdit1Text(supplier);
        if (!window.edit1Text().empty())
            window.clickSpeedButton1();
    }
}

} // namespace tallyfix
