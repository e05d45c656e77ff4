/*
 * Runs SQL over an already open program connection and returns the result in a form a test can
 * compare: a single value, or a whole table flattened to one string.
 */
#include "support/TableText.h"

#include "data/SQLDataSet.h"

namespace tallyfix::test {

FieldValue scalarOf(TSQLConnection& connection, const std::string& sql)
{
    TSQLQuery query("Check", &connection);
    query.SQL.Add(sql);
    query.Open();
    return query.Field(0).value();
}

std::string tableTextOf(TSQLConnection& connection, const std::string& table, const std::string& orderBy)
{
    TSQLQuery query("Snapshot", &connection);
    // The order must tell all rows apart, because rows with equal keys may come in a different
    // order on the next read and make two equal tables look different.
    query.SQL.Add("SELECT * FROM " + table + " ORDER BY " + orderBy);
    query.Open();
    std::string text;
    for (; !query.Eof(); query.Next()) {
        for (int i = 0; i < query.FieldCount(); ++i)
            text += query.Field(i).text() + "|";
        text += "\n";
    }
    return text;
}

} // namespace tallyfix::test
