#pragma once
// Running the real tallyfix-batch program on a test database, and reading
// the four tables and the program's CSV report back.

#include "support/TestDatabase.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tallyfix {
class TSQLConnection;
}

namespace tallyfix::test {

// Whether `part` occurs in `text`; the lines of a program's output.
bool contains(const std::string& text, const std::string& part);
std::vector<std::string> linesOf(const std::string& text);

// The keys of batchTestData's generated suppliers and receiving bills.
std::string supplierKey(int n);
std::string billKey(int n);

// The program beside the window's, in the build's bin folder.
std::string batchProgram();

struct BatchResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error, in the order written
};

// A connection (not yet open) by the settings files in `settingsFolder`.
std::unique_ptr<TSQLConnection> connectionTo(const std::string& settingsFolder);

// Runs tallyfix-batch with --settings `settingsFolder`, then `arguments`,
// waiting for it to end; `environment` adds "NAME=value" entries (by
// default XDG_DATA_HOME is the folder's "data", where the journal then goes).
BatchResult runBatch(const std::string& settingsFolder, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {});

// Every cell of the four tables: "TABLE row-key COLUMN" -> the value as the
// report writes it (shortest double text, whole numbers, texts, "" for null).
// The key is the table's key, a payment line's its bill and line number.
// Read through a connection of its own, closed again before it returns.
using Cells = std::map<std::string, std::string>;
Cells readCells(const std::string& settingsFolder);
// The cells of `after` whose value differs from `before`.
Cells changedCells(const Cells& before, const Cells& after);

// The rows of a report, each split into its fields (RFC 4180), the header left out.
std::vector<std::vector<std::string>> readReport(const std::string& path);
// The report's rows with this outcome as cells: "TABLE row-key COLUMN" -> value after.
Cells reportCells(const std::vector<std::vector<std::string>>& rows, const std::string& outcome);

// The data of the batch tests: the demo's suppliers and bills (a bill with a
// null amount, a supplier without an opening prepayment), a supplier whose
// running prepayment leaves 32 bits at its second bill, and a generated set
// of suppliers, payment bills and negative receiving bills.
std::string batchTestData(int generatedSuppliers, int billsPerSupplier, int negativeBills);

// Keys in Big5 bytes (the database's character set is NONE): a supplier
// with more bills than a grouped block holds, and a receiving bill with more
// payment lines than one, some of them with a null remark.
extern const std::string big5Supplier;
extern const std::string big5Bill;
inline constexpr int big5SupplierBills = 70;
inline constexpr int big5BillLines = 40;
std::string big5Data();

// How many statements of the process `pid` are under way that write (its
// update of a row another user holds waits there), seen in the server's
// monitoring tables through a connection of our own.
int writesUnderWay(const std::string& settingsFolder, int pid);

// One column of a query's rows, through a connection of its own.
std::vector<std::string> queryColumn(const std::string& settingsFolder, const std::string& sql);

} // namespace tallyfix::test
