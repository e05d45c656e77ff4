/*
 * Prepares data for batch tests, runs the batch program as a child process, and turns what it
 * leaves behind into values that tests can compare. Database rows and report rows both become maps
 * keyed by table, row key and column, so a plain map comparison shows which cells differ. Data
 * builders return SQL text ending in a commit. Each database reader opens a connection from the
 * settings folder it is given and closes it before returning, so readers share no session state.
 */
#include "BatchSupport.h"

#include "DataGenerator.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "support/Process.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

namespace tallyfix::test {

namespace {

struct TableKey {
    const char* table;
    std::vector<const char*> keyColumns;
};

const TableKey kTables[] = {
    {"PROVIDER", {"PROVIDER_ID"}},
    {"PAY_MASTER", {"MASTERBILLID"}},
    {"PAY_SUB", {"MASTERBILLID", "LINE_NO"}},
    {"INSTORAGE_MASTER", {"MASTERBILLID"}},
};

// Null and an empty string both come out as "", so a comparison of cells can't tell them apart.
std::string cellText(const FieldValue& value)
{
    switch (value.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Integer: return std::to_string(value.integer());
    case ValueKind::String: return value.text();
    case ValueKind::Double: {
        char text[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, so 250.5 gives "250.5". It adds no terminating zero, hence the string is built
        // up to result.ptr.
        const auto result = std::to_chars(text, text + sizeof text, value.number());
        return std::string(text, result.ptr);
    }
    }
    return {};
}

} // namespace

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string supplierKey(int n)
{
    // Zero padding makes text order follow number order: 12 gives "S0000012".
    char key[16];
    std::snprintf(key, sizeof key, "S%07d", n);
    return key;
}

std::string billKey(int n)
{
    char key[16];
    std::snprintf(key, sizeof key, "I%09d", n);
    return key;
}

std::unique_ptr<TSQLConnection> connectionTo(const std::string& settingsFolder)
{
    auto connection = std::make_unique<TSQLConnection>("Reader", settingsFolder);
    connection->ConnectionName = "Vantrel";
    connection->LoadParamsOnConnect = true;
    return connection;
}

std::string batchProgram()
{
    return binDir() + "/tallyfix-batch";
}

BatchResult runBatch(const std::string& settingsFolder, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment)
{
    std::vector<std::string> argv{batchProgram(), "--settings", settingsFolder};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string log = settingsFolder + "/batch.log";
    // The default journal goes into the test's folder, never the account's own.
    std::vector<std::string> variables = environment;
    // An XDG_DATA_HOME entry from the caller wins; the default is added only when there is none.
    if (std::none_of(variables.begin(), variables.end(),
                     [](const std::string& entry) { return entry.starts_with("XDG_DATA_HOME="); }))
        variables.push_back("XDG_DATA_HOME=" + settingsFolder + "/data");
    BatchResult result;
    result.exitCode = runProcess(argv, log, variables);
    result.output = readTextFile(log);
    return result;
}

Cells readCells(const std::string& settingsFolder)
{
    Cells cells;
    auto connection = connectionTo(settingsFolder);
    {
        // The inner block destroys the query before the connection it uses is closed.
        TSQLQuery query("Cells", connection.get());
        for (const TableKey& table : kTables) {
            query.Close();
            query.SQL.Clear();
            query.SQL.Add(std::string("SELECT * FROM ") + table.table);
            query.Open();
            for (; !query.Eof(); query.Next()) {
                std::string key;
                // The key is built afresh for each row, and the slash goes in only once the key
                // has text.
                for (const char* column : table.keyColumns)
                    key += (key.empty() ? "" : "/") + cellText(query.FieldByName(column).value());
                for (const TField* field : query.Fields())
                    cells[std::string(table.table) + " " + key + " " + field->FieldName()] = cellText(field->value());
            }
        }
    }
    connection->setConnected(false);
    return cells;
}

// Walks `after` only, so a row that exists just in `before` goes unnoticed. Callers who need
// equality compare both ways or compare the sizes too.
Cells changedCells(const Cells& before, const Cells& after)
{
    Cells changed;
    for (const auto& [cell, value] : after) {
        const auto old = before.find(cell);
        if (old == before.end() || old->second != value)
            changed[cell] = value;
    }
    return changed;
}

// A character-by-character parser with one state, inside or outside quotes. Commas and line breaks
// inside quotes belong to the field. A row is stored only when its CR LF is reached, and a lone CR
// or LF outside quotes stays in the field.
std::vector<std::vector<std::string>> readReport(const std::string& path)
{
    const std::string text = readTextFile(path);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote must be tested before the closing one: "a""b" yields a"b, and the
            // extra increment skips the second quote of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (!rows.empty())
        rows.erase(rows.begin());
    return rows;
}

Cells reportCells(const std::vector<std::vector<std::string>>& rows, const std::string& outcome)
{
    Cells cells;
    // Fields 2, 3 and 4 form the cell name, 6 is the value and 7 the outcome. Rows without exactly
    // eight fields are passed over, and a later row for the same cell replaces an earlier one.
    for (const auto& row : rows)
        if (row.size() == 8 && row[7] == outcome)
            cells[row[2] + " " + row[3] + " " + row[4]] = row[6];
    return cells;
}

std::string batchTestData(int generatedSuppliers, int billsPerSupplier, int negativeBills)
{
    std::string sql = readTextFile(TALLYFIX_SOURCE_DIR "/db/demo.sql");
    // The starting 2147483000 plus 100 is 2147483100, still below the 32-bit limit of 2147483647;
    // another 1000 makes 2147484100, beyond it.
    sql += R"SQL(
INSERT INTO PROVIDER VALUES ('BIG', 'Overflowing', 2147483000, 0);
INSERT INTO PAY_MASTER VALUES ('PBIG1', 'BIG', 'J', 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
INSERT INTO PAY_MASTER VALUES ('PBIG2', 'BIG', 'J', 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
INSERT INTO PAY_MASTER VALUES ('PBIG3', 'BIG', 'J', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
COMMIT;
)SQL";
    bench::DataShape shape;
    shape.suppliers = generatedSuppliers;
    shape.billsPerSupplier = billsPerSupplier;
    shape.linesPerBill = 1;
    shape.negativeBills = negativeBills;
    shape.linesPerNegativeBill = 3;
    return sql + bench::generateDataSql(shape);
}

const std::string big5Supplier = "\xA4\xA4\xB0\xEA";
const std::string big5Bill = "I\xA4\xA4\xB0\xEA-01";

std::string big5Data()
{
    std::string sql = "INSERT INTO PROVIDER VALUES ('" + big5Supplier + "', '\xA4\xA4', 250.5, 0);\n";
    for (int i = 0; i < big5SupplierBills; ++i) {
        const std::string n = std::to_string(1000 + i);
        sql += "INSERT INTO PAY_MASTER VALUES ('P\xB0\xEA" + n + "', '" + big5Supplier + "', '\xA4\xA4', "
            + std::to_string(10 + i % 7) + ", 0, 1.5, 0, " + std::to_string(i % 3) + ", 0.25, 0, 0, 0, "
            + std::to_string(i % 4) + ", 0);\n";
    }
    sql += "INSERT INTO INSTORAGE_MASTER VALUES ('" + big5Bill + "', '" + big5Supplier + "', 9000, 10, 0, 0, -5);\n";
    for (int line = 0; line < big5BillLines; ++line) {
        const std::string n = std::to_string(line);
        const std::string remark = line % 3 == 0 ? "NULL" : "'\xB3\xC6" + n + "'";
        sql += "INSERT INTO PAY_SUB VALUES ('P\xB0\xEA" + std::to_string(1000 + line) + "', " + n + ", '" + big5Bill
            + "', " + std::to_string(100 + line) + ".25, 0, 0, " + remark + ");\n";
    }
    return sql + "COMMIT;\n";
}

std::vector<std::string> queryColumn(const std::string& settingsFolder, const std::string& sql)
{
    std::vector<std::string> values;
    auto connection = connectionTo(settingsFolder);
    {
        TSQLQuery query("Column", connection.get());
        query.SQL.Add(sql);
        query.Open();
        for (; !query.Eof(); query.Next())
            values.push_back(query.Field(0).text());
    }
    connection->setConnected(false);
    return values;
}

// Firebird keeps its monitoring view fixed within a transaction, so polling needs the fresh
// connection each call makes. State 1 marks an active statement, and STARTING matches
// case-sensitively from the first character of the SQL.
int writesUnderWay(const std::string& settingsFolder, int pid)
{
    const std::vector<std::string> count = queryColumn(
        settingsFolder,
        "SELECT COUNT(*) FROM MON$STATEMENTS s JOIN MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID "
        "WHERE a.MON$REMOTE_PID = " + std::to_string(pid)
            + " AND s.MON$STATE = 1 AND (s.MON$SQL_TEXT STARTING 'UPDATE' OR s.MON$SQL_TEXT STARTING 'EXECUTE BLOCK')");
    return count.empty() ? 0 : std::stoi(count.front());
}

} // namespace tallyfix::test
