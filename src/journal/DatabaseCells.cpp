/*
 * Reads and writes single cells by building SQL from a table, a row key and a column. Names become
 * part of the statement's text, so read, readVersioned and write first pass them through
 * checkCellNames, which holds them against a fixed list; values go in as parameters. The methods
 * share one query object, closed and cleared before each new statement, so results are taken out
 * before it is closed and no two calls may overlap.
 */
#include "journal/DatabaseCells.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "data/Tables.h"
#include "journal/Sqlite.h"
#include "recalc/Statements.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tallyfix::journal {

namespace {

namespace PM = tables::PAY_MASTER;
namespace PS = tables::PAY_SUB;
namespace PR = tables::PROVIDER;
namespace IM = tables::INSTORAGE_MASTER;

// The cells the program writes, and the columns that find their row.
struct WrittenTable {
    std::string_view table;
    std::vector<std::string_view> key;
    std::vector<std::string_view> columns;
};

// A cell the program starts to write must be added here too, or reading it back for settling or
// undo raises EJournalError.
const std::array<WrittenTable, 4>& writtenTables()
{
    static const std::array<WrittenTable, 4> tables{{
        {PM::Table, {PM::MASTERBILLID}, {PM::PRE_PAY, PM::OVER_PAY}},
        {PS::Table, {PS::MASTERBILLID, PS::LINE_NO, PS::TRAN_BILLID}, {PS::SURPLUS, PS::NEW_SURPLUS}},
        {PR::Table, {PR::PROVIDER_ID}, {PR::ADVPAY}},
        {IM::Table, {IM::MASTERBILLID}, {IM::SURPLUS}},
    }};
    return tables;
}

// The match is exact, case included.
bool contains(const std::vector<std::string_view>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "WHERE A = :K0 AND B IS NULL": names checked, values bound.
std::string whereClause(const recalc::RowKey& row)
{
    // A key of A = 5, B = null, C = 7 gives " WHERE A = :K0 AND B IS NULL AND C = :K2". An empty
    // key gives no WHERE at all, which would address the whole table; checkCellNames refuses it
    // beforehand.
    std::string where;
    for (size_t i = 0; i < row.columns.size(); ++i) {
        where += i == 0 ? " WHERE " : " AND ";
        // A null needs IS NULL, since "= NULL" matches no row in SQL.
        const auto& [column, value] = row.columns[i];
        where += column + (value.isNull() ? " IS NULL" : " = :K" + std::to_string(i));
    }
    return where;
}

// Parameters are numbered by the column's index, gaps included, and nulls have none, so this loop
// must skip exactly the columns whereClause wrote as IS NULL.
void bindKey(TSQLQuery& query, const recalc::RowKey& row)
{
    for (size_t i = 0; i < row.columns.size(); ++i)
        if (!row.columns[i].second.isNull())
            query.ParamByName("K" + std::to_string(i)).setValue(row.columns[i].second);
}

} // namespace

void checkCellNames(const std::string& table, const recalc::RowKey& row, const std::string& column)
{
    for (const WrittenTable& known : writtenTables()) {
        if (known.table != table)
            continue;
        // Starts false for an empty key, because the loop below would otherwise accept it.
        bool keyKnown = !row.columns.empty();
        for (const auto& [keyColumn, value] : row.columns)
            keyKnown = keyKnown && contains(known.key, keyColumn);
        // Only membership is checked: a key naming some of the table's key columns passes, and
        // write's row count then decides whether it finds a single row.
        if (keyKnown && contains(known.columns, column))
            return;
        break;
    }
    throw EJournalError("The change journal names a cell the program never writes: " + table + " "
                        + row.text() + " " + column);
}

DatabaseCells::DatabaseCells(TSQLConnection& connection)
    : m_connection(connection), m_query(std::make_unique<TSQLQuery>("JournalCells", &connection))
{
}

// Defined here because the header only declares TSQLQuery, and unique_ptr needs the complete type
// to delete it.
DatabaseCells::~DatabaseCells() = default;

std::optional<FieldValue> DatabaseCells::read(const std::string& table, const recalc::RowKey& row,
                                              const std::string& column, bool lock)
{
    checkCellNames(table, row, column);
    TSQLQuery& query = *m_query;
    query.Close();
    query.SQL.Clear();
    query.SQL.Add("SELECT " + column + " FROM " + table + whereClause(row) + (lock ? " WITH LOCK" : ""));
    bindKey(query, row);
    query.Open();
    std::optional<FieldValue> value;
    // A null cell still returns a value, a null FieldValue; only a missing row returns nullopt.
    if (!query.Eof())
        value = query.Field(0).value();
    query.Close();
    return value;
}

std::optional<DatabaseCells::Versioned> DatabaseCells::readVersioned(const std::string& table,
                                                                    const recalc::RowKey& row,
                                                                    const std::string& column)
{
    checkCellNames(table, row, column);
    TSQLQuery& query = *m_query;
    query.Close();
    query.SQL.Clear();
    query.SQL.Add("SELECT " + column + ", RDB$RECORD_VERSION FROM " + table + whereClause(row));
    bindKey(query, row);
    query.Open();
    std::optional<Versioned> cell;
    // The transaction number passes through a double, which holds whole numbers exactly up to
    // 2^53.
    if (!query.Eof())
        cell = Versioned{query.Field(0).value(), static_cast<int64_t>(query.Field(1).value().toDouble())};
    query.Close();
    return cell;
}

void DatabaseCells::write(const std::string& table, const recalc::RowKey& row, const std::string& column,
                          const FieldValue& value)
{
    checkCellNames(table, row, column);
    TSQLQuery& query = *m_query;
    query.Close();
    query.SQL.Clear();
    query.SQL.Add("UPDATE " + table + " SET " + column + " = :V" + whereClause(row));
    query.ParamByName("V").setValue(value);
    // Every cell the program writes is a double: a null is bound as one.
    if (value.isNull())
        query.ParamByName("V").setDataType(FieldType::Float);
    bindKey(query, row);
    const int64_t rows = query.ExecSQL();
    // 0 means the row is gone; 2 or more means the key matched several rows, which the UPDATE has
    // already changed. The exception reverts nothing itself, so that is left to the caller's
    // transaction.
    if (rows != 1)
        throw EDatabaseError(table + " " + row.text() + ": " + std::to_string(rows)
                             + " rows hold this key; the cell was not restored");
}

int64_t DatabaseCells::transactionNumber()
{
    TSQLQuery& query = *m_query;
    query.Close();
    query.SQL.Clear();
    for (const std::string& line : recalc::sql::currentTransaction())
        query.SQL.Add(line);
    query.Open();
    // Read without testing Eof, as the statement is expected to return one row.
    const auto number = static_cast<int64_t>(query.Field(0).value().toDouble());
    query.Close();
    return number;
}

} // namespace tallyfix::journal
