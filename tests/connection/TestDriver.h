#pragma once
// A driver library for the connection's tests: it answers with the statuses
// and messages a test scripts, and records what the connection asked of it.
// The tests link it and the connection loads the same file by name, so both
// see the one script and record below.

#include "driver/DbxDriver.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dbxtest {

using tallyfix::dbx::Option;
using tallyfix::dbx::Status;

// The rows a query returns, as the driver hands them over.
struct Table {
    std::vector<tallyfix::dbx::ColumnInfo> columns;
    std::vector<std::vector<tallyfix::dbx::Value>> rows;
};

// One statement the driver ran: its text (with "?" placeholders), the values
// bound to it, and whether an explicit transaction was open.
struct Statement {
    std::string sql;
    std::vector<tallyfix::dbx::Value> values;
    bool inTransaction = false;
};

// What the driver answers. A message goes with a failure status.
struct Script {
    Status entryStatus = 0;
    Status newConnectionStatus = 0;
    Status connectStatus = 0;
    std::string connectMessage;
    Status beginStatus = 0;
    Status commitStatus = 0;
    Status rollbackStatus = 0;
    std::string transactionMessage;
    std::vector<int64_t> transactionCodes;  // the server's codes for that failure
    // Statements run throw std::runtime_error from inside the driver.
    bool executeThrows = false;
    bool supportsTransactions = true;
    bool supportsMultipleTransactions = false;
    std::string identifierQuote = "\"";
    // Queries by the text the driver receives; any other text opens with
    // SqlError "Table unknown".
    std::map<std::string, Table> queries;
    // The rows each executed statement reports changed, in the order they
    // run; past the end of the list, 1.
    std::vector<int64_t> rowsAffected;
    Status executeStatus = 0;
    std::string executeMessage;
};

// What the connection did.
struct Record {
    int entryCalls = 0;
    std::string vendorLib;
    std::string errorResourceFile;
    std::vector<std::pair<Option, std::string>> options;  // in order, BlobSize included
    int connects = 0;
    std::string database;
    std::string user;
    std::string password;
    int disconnects = 0;
    int pings = 0;
    int endIdles = 0;
    int begins = 0;
    int lastIsolation = -1;
    int commits = 0;
    int rollbacks = 0;
    int endItems = 0;
    int liveDrivers = 0;
    int liveConnections = 0;
    int prepares = 0;
    std::vector<Statement> opened;    // queries, in order
    std::vector<Statement> executed;  // statements without rows, in order
};

Script& script();
Record& record();
// Back to the default script and an empty record (live counts are kept).
void reset();
// The server drops every attachment open now: they report connectionLost().
void loseAttachments();

} // namespace dbxtest
