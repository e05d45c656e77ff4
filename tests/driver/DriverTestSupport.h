#pragma once
// The driver library as the program loads it, and short ways to run SQL
// through it in tests.

#include "driver/DbxDriver.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tallyfix::drivertest {

using namespace tallyfix::dbx;

// The entry point of the real driver library, loaded once by absolute path
// and never unloaded.
GetDriverFunc entryPoint();
// A driver made by the entry point with libfbclient.so.2.
IDriver& driver();

using Options = std::vector<std::pair<Option, std::string>>;

// A connection logged in as SYSDBA with the test password; throws
// std::runtime_error with the driver's message when it fails.
std::unique_ptr<IConnection> connect(const std::string& database, const Options& options = {});

Value whole(FieldType type, int64_t value);
Value number(double value);
Value text(std::string value);
Value null(FieldType type);

struct Result {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Value>> rows;
};

// Prepare, bind and run; throw std::runtime_error on any failure.
int64_t execute(IConnection& connection, const std::string& sql, const std::vector<Value>& values = {});
Result query(IConnection& connection, const std::string& sql, const std::vector<Value>& values = {},
             int rowsetSize = 20);
// The whole number in the first column of the first row.
int64_t scalar(IConnection& connection, const std::string& sql, const std::vector<Value>& values = {});

// Transactions of an attachment, seen from another connection's monitoring
// tables (each query reads a fresh snapshot).
int64_t readWriteTransactions(IConnection& observer, int64_t attachmentId);
int64_t readOnlyTransactions(IConnection& observer, int64_t attachmentId);
int64_t attachmentId(IConnection& connection);

} // namespace tallyfix::drivertest
