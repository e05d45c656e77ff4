#pragma once
// A driver library for the connection's tests: it answers with the statuses
// and messages a test scripts, and records what the connection asked of it.
// The tests link it and the connection loads the same file by name, so both
// see the one script and record below.

#include "driver/DbxDriver.h"

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

namespace dbxtest {

using tallyfix::dbx::Option;
using tallyfix::dbx::Status;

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
    // Commands: each statement run reports this many rows changed, or
    // throws std::runtime_error from inside the driver.
    int64_t rowsAffected = 1;
    bool executeThrows = false;
    bool supportsTransactions = true;
    bool supportsMultipleTransactions = false;
    std::string identifierQuote = "\"";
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
    int begins = 0;
    int lastIsolation = -1;
    int commits = 0;
    int rollbacks = 0;
    std::vector<std::string> executed;  // the text of each statement run
    int endItems = 0;
    int liveDrivers = 0;
    int liveConnections = 0;
};

Script& script();
Record& record();
// Back to the default script and an empty record (live counts are kept).
void reset();
// The server drops every attachment open now: they report connectionLost().
void loseAttachments();

} // namespace dbxtest
