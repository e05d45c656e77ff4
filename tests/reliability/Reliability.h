#pragma once
// What the reliability tests share: a generated data set of many negative
// receiving bills, exact snapshots of the four tables, and child processes
// that may hang (the operators) waited for with a deadline. The window itself
// is driven through the shared WindowFixture.

#include "data/FieldValue.h"
#include "data/SQLConnection.h"
#include "support/Process.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix::test {

// SQL inserting `suppliers` suppliers with three payment bills each,
// `negativeBills` receiving bills with a negative balance (each settled by one
// to three payment lines, some left negative by their recalculation), and a
// few positive receiving bills with lines that no command may touch.
std::string demoData(int negativeBills, int suppliers);

// The bill numbers and supplier codes of SELECT ... WHERE SURPLUS < 0, in the
// order the server gives them.
struct NegativeBill {
    std::string bill;
    std::string supplier;
};
std::vector<NegativeBill> negativeBills(TSQLConnection& connection);

// Every row of the four tables in a fixed order, values exactly as read.
using Row = std::vector<FieldValue>;
using Snapshot = std::map<std::string, std::vector<Row>>;
Snapshot snapshot(TSQLConnection& connection);
std::string rowText(const Row& row);
// The rows that differ between two snapshots of the same rows, as
// "TABLE: before -> after" lines (empty when equal).
std::vector<std::string> differences(const Snapshot& before, const Snapshot& after);

// The column of each table that names a row: what a command's entry text is
// compared with (PAY_SUB lines belong to the receiving bill in TRAN_BILLID,
// PAY_MASTER bills to the supplier in PROVIDER_ID).
int keyColumn(const std::string& table, bool bySupplier);

// A connection of its own over the settings files in `folder`, open.
std::unique_ptr<TSQLConnection> openConnection(const std::string& folder);

// How many of the processes `pids` (clients of the test server) have a
// statement waiting for a row another transaction holds: one under way that
// has met a record lock. Read through `watcher`, in a fresh snapshot of the
// monitoring tables, so one answer is one moment.
int processesWaitingForARow(TSQLConnection& watcher, const std::vector<int>& pids);

// Asks `condition` every 20 ms until it holds or `deadline` has passed;
// whether it held.
bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds deadline);

} // namespace tallyfix::test
