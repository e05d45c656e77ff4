/*
 * Generates repeatable rows as SQL text and reads the tables back as exact values, so that a test
 * can compare the database before and after a command. demoData computes its amounts from row
 * numbers alone, without randomness. snapshot and negativeBills both read through queryRows, and
 * differences then pairs rows by position, which relies on the fixed order snapshot asks for. The
 * remaining functions open a separate connection, count client processes held up by a record lock,
 * and poll a condition until a deadline.
 */
#include "Reliability.h"

#include "data/SQLDataSet.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tallyfix::test {

namespace {

// Pads with zeros to `width` but never cuts: ("S", 7, 3) gives "S007" and ("S", 1234, 3) gives
// "S1234".
std::string code(const char* prefix, int number, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%0*d", prefix, width, number);
    return text;
}

std::string supplierCode(int s) { return code("S", s, 3); }
std::string paymentBill(int s, int k) { return supplierCode(s) + "-P" + std::to_string(k); }

void supplierRows(std::ostringstream& sql, int s)
{
    // Supplier 3 gets 3 * 137 % 5000 = 411, plus 0.25 because 3 divides by three: 411.25.
    sql << "INSERT INTO PROVIDER VALUES ('" << supplierCode(s) << "', 'Supplier " << s << "', "
        << (s * 137 % 5000) + (s % 3 == 0 ? 0.25 : 0.0) << ", 0);\n";
    // Three bills for each supplier, because receivingBillRows writes up to three lines and line l
    // refers to payment bill l.
    for (int k = 1; k <= 3; ++k) {
        // Differs for every pair of supplier and bill: 4, 5, 6 for supplier 1, then 7, 8, 9 for
        // supplier 2.
        const int n = s * 3 + k;
        // CASH, PAGE, BANK, PRE_PAY, TAKE_PRE, DISCOUNT, TOT_PATCH, NPAY, OVER_PAY, PLUS, MONTHCASH
        sql << "INSERT INTO PAY_MASTER VALUES ('" << paymentBill(s, k) << "', '" << supplierCode(s)
            << "', 'J" << k << "', " << (n * 311 % 2000) << ", " << (n * 17 % 300) << ", "
            << (n % 4) * 12.5 << ", NULL, " << (n * 29 % 700) << ", " << (n % 5) << ", 0, 0, NULL, "
            << (n * 53 % 900) + 0.75 << ", 0);\n";
    }
}

void receivingBillRows(std::ostringstream& sql, const std::string& bill, int i, int suppliers,
                       double surplus)
{
    // Spreads bills over suppliers 1 to `suppliers`: with three, bill 1 goes to supplier 2 and
    // bill 3 to supplier 1. `suppliers` must be at least 1, or this divides by zero.
    const int s = i % suppliers + 1;
    sql << "INSERT INTO INSTORAGE_MASTER VALUES ('" << bill << "', '" << supplierCode(s) << "', "
        << 500 + (i * 71 % 900) + (i % 2) * 0.5 << ", " << (i % 5) << ", " << (i % 3) * 0.1 << ", "
        << (i % 7) * 10 << ", " << surplus << ");\n";
    // Bill 5 gets 1 + 5 % 3 = 3 lines, numbered 51 to 53; the amount of its second is 100 + 530 %
    // 400 + 0.05 = 230.05.
    for (int l = 1; l <= 1 + i % 3; ++l)
        sql << "INSERT INTO PAY_SUB VALUES ('" << paymentBill(s, l) << "', " << i * 10 + l << ", '"
            << bill << "', " << 100 + (i * l * 53 % 400) + 0.01 * (i % 11) << ", NULL, NULL, 'r"
            << l << "');\n";
}

// Texts of the first rows of a query, one value a column.
std::vector<Row> queryRows(TSQLConnection& connection, const std::string& sql)
{
    TSQLQuery query("Snapshot", &connection);
    query.SQL.Add(sql);
    query.Open();
    std::vector<Row> rows;
    // Reads to the end of the result and keeps each value with its kind, so a null stays a null
    // instead of becoming text.
    for (; !query.Eof(); query.Next()) {
        Row row;
        for (int i = 0; i < query.FieldCount(); ++i)
            row.push_back(query.Field(i).value());
        rows.push_back(std::move(row));
    }
    query.Close();
    return rows;
}

const std::map<std::string, std::string>& tableOrders()
{
    static const std::map<std::string, std::string> orders{
        {"PROVIDER", "PROVIDER_ID"},
        {"PAY_MASTER", "MASTERBILLID"},
        {"PAY_SUB", "MASTERBILLID, LINE_NO, TRAN_BILLID, PATCH_AMT"},
        {"INSTORAGE_MASTER", "MASTERBILLID"},
    };
    return orders;
}

} // namespace

// The stale balances run from -1.125 to -9.125, so each is below zero: bill 1 gets -(1 + 1) -
// 0.125 = -2.125.
std::string demoData(int negative, int suppliers)
{
    std::ostringstream sql;
    // Seventeen significant digits bring every double back unchanged; 0.1 is written as
    // 0.10000000000000001.
    sql.precision(17);
    for (int s = 1; s <= suppliers; ++s)
        supplierRows(sql, s);
    // A stale balance ending in .125, which no recalculation gives.
    for (int i = 1; i <= negative; ++i)
        receivingBillRows(sql, code("I", i, 4), i, suppliers, -(i % 9 + 1) - 0.125);
    // Always twenty, whatever `negative` is, with balances from 1001 to 1020, outside the SURPLUS
    // < 0 selection.
    for (int i = 1; i <= 20; ++i)
        receivingBillRows(sql, code("K", i, 4), i, suppliers, 1000 + i);
    return sql.str();
}

std::vector<NegativeBill> negativeBills(TSQLConnection& connection)
{
    std::vector<NegativeBill> bills;
    // A bill without a supplier is kept, with an empty supplier code.
    for (const Row& row :
         queryRows(connection, "SELECT MASTERBILLID,PROVIDER_ID FROM INSTORAGE_MASTER WHERE SURPLUS < 0 "))
        bills.push_back({row[0].text(), row[1].isNull() ? std::string() : row[1].text()});
    return bills;
}

Snapshot snapshot(TSQLConnection& connection)
{
    Snapshot tables;
    for (const auto& [table, order] : tableOrders())
        tables[table] = queryRows(connection, "SELECT * FROM " + table + " ORDER BY " + order);
    return tables;
}

// Quotes set the text 'null' apart from a null, and %.17g shows doubles that differ only in their
// last bits as different.
std::string rowText(const Row& row)
{
    std::string text;
    for (const FieldValue& value : row) {
        char number[64];
        switch (value.kind()) {
        case ValueKind::Null: text += "null"; break;
        case ValueKind::Integer: text += std::to_string(value.integer()); break;
        case ValueKind::Double:
            std::snprintf(number, sizeof number, "%.17g", value.number());
            text += number;
            break;
        case ValueKind::String: text += "'" + value.text() + "'"; break;
        }
        text += "|";
    }
    return text;
}

std::vector<std::string> differences(const Snapshot& before, const Snapshot& after)
{
    std::vector<std::string> lines;
    for (const auto& [table, rows] : before) {
        const auto other = after.find(table);
        // Rows can only be paired when the counts match, so a changed count gives one line and the
        // table's rows are not compared.
        if (other == after.end() || other->second.size() != rows.size()) {
            lines.push_back(table + ": the number of rows changed");
            continue;
        }
        for (size_t i = 0; i < rows.size(); ++i)
            if (!(rows[i] == other->second[i]))
                lines.push_back(table + ": " + rowText(rows[i]) + " -> " + rowText(other->second[i]));
    }
    return lines;
}

// Positions in the SELECT * rows of snapshot, so a change in the column order of a table must be
// followed here. PAY_SUB and PROVIDER give the same column for both kinds of command.
int keyColumn(const std::string& table, bool bySupplier)
{
    if (table == "PAY_SUB")
        return 2;
    if (table == "PROVIDER")
        return 0;
    return bySupplier ? 1 : 0;
}

std::unique_ptr<TSQLConnection> openConnection(const std::string& folder)
{
    auto connection = std::make_unique<TSQLConnection>("Check", folder);
    // Names the settings section to use, so it must be set before connecting.
    connection->ConnectionName = "Vantrel";
    connection->setConnected(true);
    return connection;
}

int processesWaitingForARow(TSQLConnection& watcher, const std::vector<int>& pids)
{
    std::string list;
    // {12, 15} becomes "12, 15". At least one process is needed, since an empty IN list is not
    // valid SQL.
    for (const int pid : pids)
        list += (list.empty() ? "" : ", ") + std::to_string(pid);
    // The monitoring tables are one snapshot per transaction.
    watcher.endIdle();
    // The wait counter stays above zero after a wait has ended, so the statement must also be
    // active (state 1). DISTINCT counts a process once even if several of its statements match.
    const std::vector<Row> rows = queryRows(
        watcher, "SELECT CAST(COUNT(DISTINCT a.MON$REMOTE_PID) AS INTEGER) FROM MON$STATEMENTS s "
                 "JOIN MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID "
                 "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = s.MON$STAT_ID "
                 "WHERE s.MON$STATE = 1 AND r.MON$RECORD_WAITS > 0 AND a.MON$REMOTE_PID IN (" + list + ")");
    watcher.endIdle();
    return rows.empty() ? 0 : int(rows.front().front().integer());
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is asked before the clock is read, so it runs at least once even with a zero
    // deadline, and one that comes true during the last sleep still counts. A slow condition is
    // not interrupted.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tallyfix::test
