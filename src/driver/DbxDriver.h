#pragma once
// The boundary between the program and a database driver library.
//
// A driver library exports one C entry point (its name comes from the drivers
// file's "GetDriverFunc") of type GetDriverFunc. Called with the client
// library's file name ("VendorLib") and the error-resource file name, it
// returns an IDriver. Everything else goes through the small abstract
// interfaces below. No client-library type appears here.
//
// Every operation returns a Status: 0 for success, otherwise one of the codes
// below. After a failure, lastError() of the object that failed gives the
// server's own message for it (empty when there is none), and
// lastErrorCodes() the server's own codes for it.

#include "dbx/FieldType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a driver library exports its entry point.
#ifdef _WIN32
#define TALLYFIX_DRIVER_EXPORT __declspec(dllexport)
#else
#define TALLYFIX_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

namespace tallyfix::dbx {

using Status = int;

enum : Status {
    Success = 0,
    Warning = 1,
    NoMemory = 2,
    InvalidFieldType = 3,
    InvalidHandle = 4,
    NotSupported = 5,
    InvalidTime = 6,
    InvalidXlation = 7,
    OutOfRange = 8,
    InvalidParam = 9,
    EndOfResultSet = 10,
    ParamNotSet = 11,
    InvalidUserPassword = 12,
    InvalidPrecision = 13,
    InvalidLength = 14,
    InvalidIsolationLevel = 15,
    InvalidTransactionId = 16,
    DuplicateTransactionId = 17,
    LocalTransactionActive = 19,
    MultipleTransactionsNotEnabled = 20,
    ConnectionFailed = 21,
    DriverInitFailed = 22,
    OptimisticLockFailed = 23,
    InvalidRef = 24,
    NoTable = 25,
    NoMoreData = 64,
    SqlError = 65,
};

// The server's codes for a failure: its status codes in the order it gave
// them (the first says what happened, the others add detail) and its SQL
// code. Both empty / 0 when the failure did not come from the server.
struct ErrorCodes {
    std::vector<int64_t> status;
    int sqlCode = 0;
};

// The server status codes (Firebird's GDS codes, as its client library
// numbers them) that the program tells apart; the driver checks them against
// the client library's own definitions.
namespace gds {
constexpr int64_t badDbHandle = 335544324;
constexpr int64_t deadlock = 335544336;
constexpr int64_t ioError = 335544344;
constexpr int64_t lockConflict = 335544345;
constexpr int64_t connectRejected = 335544421;
constexpr int64_t updateConflict = 335544451;
constexpr int64_t shutdownInProgress = 335544506;
constexpr int64_t lockTimeout = 335544510;
constexpr int64_t shutdown = 335544528;
constexpr int64_t connectionLost = 335544648;
constexpr int64_t singletonSelect = 335544652;
constexpr int64_t networkError = 335544721;
constexpr int64_t netReadError = 335544726;
constexpr int64_t netWriteError = 335544727;
constexpr int64_t lostDbConnection = 335544741;
constexpr int64_t cancelled = 335544794;
constexpr int64_t attachmentShutdown = 335544856;
constexpr int64_t serverShutdown = 335544971;
} // namespace gds

// Isolation levels as the settings give them.
enum Isolation : int { ReadCommitted = 0, RepeatableRead = 1, DirtyRead = 2 };

// One value crossing the boundary: a parameter to bind or a column value read.
// `type` is the kind (for a null too: a null of that kind); only the member
// matching the kind is meaningful: `integer` for SmallInt, Integer and
// LargeInt, `number` for Float, `text` for String (bytes as stored).
struct Value {
    FieldType type = FieldType::Unknown;
    bool isNull = true;
    int64_t integer = 0;
    double number = 0.0;
    std::string text;
};

// Description of one result column.
struct ColumnInfo {
    std::string name;        // the result column's name (alias if any)
    FieldType type = FieldType::Unknown;
    int size = 0;            // bytes, for text columns; 0 otherwise
    bool required = false;   // the source reports it cannot be null
    bool readOnly = false;   // the source reports it so (computed columns)
};

// Connection options, passed before connecting. Values are the settings'
// texts; a switch is "True" or "False".
enum class Option {
    HostName,
    RoleName,
    WaitOnLocks,
    CommitRetain,
    AutoCommit,
    BlockingMode,
    ServerCharSet,
    Isolation,          // "0", "1" or "2" (Isolation)
    SqlDialect,
    OsAuthentication,
    ServerPort,
    MultipleTransaction,
    TrimChar,
    CustomString,
    ConnectionTimeout,  // seconds
    BlobSize,           // passed after connect
    LockTimeout,        // seconds a waiting statement waits at most; "0": no end
};

// A forward-only cursor over a query's rows. Rows are fetched from the server
// in batches of the statement's rowset size.
class ICursor {
public:
    virtual ~ICursor() = default;
    virtual int columnCount() const = 0;
    virtual const ColumnInfo& column(int index) const = 0;
    // Moves to the next row (the first one after open). atEnd becomes true,
    // with Success, when there is no further row.
    virtual Status next(bool& atEnd) = 0;
    // The value of a column of the current row.
    virtual const Value& value(int index) const = 0;
    virtual std::string lastError() const = 0;
    virtual ErrorCodes lastErrorCodes() const { return {}; }
};

// What an UPDATE or DELETE meant to change one row found.
enum class RowMatch { None, One, Several };

// One SQL statement with positional "?" placeholders.
class ICommand {
public:
    virtual ~ICommand() = default;
    virtual Status prepare(const std::string& sql, int rowsetSize) = 0;
    // Number of placeholders of the prepared text.
    virtual int parameterCount() const = 0;
    // Binds every placeholder, in order; a null Value is sent as null of its kind.
    virtual Status bind(const std::vector<Value>& parameters) = 0;
    // Runs a statement that returns no rows; rowsAffected is set for
    // INSERT, UPDATE and DELETE, 0 otherwise.
    virtual Status execute(int64_t& rowsAffected) = 0;
    // Runs it like execute without learning how many rows it changed:
    // through a server that saves a round trip per statement.
    virtual Status executeUncounted()
    {
        int64_t ignored = 0;
        return execute(ignored);
    }
    // Runs an UPDATE or DELETE meant to change exactly one row and tells
    // whether it did. When it matched several, the caller must roll back its
    // transaction (the driver may or may not have undone the statement).
    virtual Status executeOneRow(RowMatch& match)
    {
        int64_t rows = 0;
        const Status status = execute(rows);
        match = rows == 0 ? RowMatch::None : rows == 1 ? RowMatch::One : RowMatch::Several;
        return status;
    }
    // Runs a query; the cursor is positioned before its first row. A text
    // that returns no rows gives Success and a null cursor.
    virtual Status open(std::unique_ptr<ICursor>& cursor) = 0;
    virtual std::string lastError() const = 0;
    virtual ErrorCodes lastErrorCodes() const { return {}; }
    // Runs a statement that gives exactly one row and reads that row: a
    // query (a selectable block) or a procedure call. A driver that can
    // asks for the row with the call itself, sparing a server the round
    // trip of a fetch; more than one row is the server's singleton error.
    virtual Status executeSingleRow(std::vector<Value>& row)
    {
        row.clear();
        std::unique_ptr<ICursor> cursor;
        Status status = open(cursor);
        bool atEnd = true;
        if (status == Success && cursor)
            status = cursor->next(atEnd);
        if (status == Success && cursor && !atEnd)
            for (int i = 0; i < cursor->columnCount(); ++i)
                row.push_back(cursor->value(i));
        return status;
    }
};

class IConnection {
public:
    virtual ~IConnection() = default;
    virtual Status setOption(Option option, const std::string& value) = 0;
    // Logs in. `database` is a file path (embedded engine) or
    // "host:path" / "host/port:path" (a server).
    virtual Status connect(const std::string& database, const std::string& user,
                           const std::string& password) = 0;
    virtual Status disconnect() = 0;
    // The character for quoting identifiers ("\"" for dialect 3), or empty.
    virtual std::string identifierQuote() const = 0;
    virtual bool supportsTransactions() const = 0;
    virtual bool supportsMultipleTransactions() const = 0;
    // An explicit transaction. While one is open, commands run inside it;
    // otherwise each command is committed by the driver when it completes,
    // and queries read committed data as of each row they fetch.
    virtual Status beginTransaction(int isolation) = 0;
    virtual Status commit() = 0;
    virtual Status rollback() = 0;
    // Commits the explicit transaction's work and goes on in it: the
    // transaction keeps its snapshot, and gets a new number (the rows
    // written after carry that one). A rollback later undoes only what came
    // after. NotSupported from a driver that cannot.
    virtual Status commitRetaining() { return NotSupported; }
    virtual Status newCommand(std::unique_ptr<ICommand>& command) = 0;
    // The program is going idle: the driver ends whatever transaction it
    // keeps open for committing statements run outside an explicit
    // transaction (their work is committed already), so that no read-write
    // transaction stays open between commands. Never fails for lack of work.
    virtual Status endIdle() { return Success; }
    // Cancels the statement this connection runs on another thread; that
    // statement then fails with the server's cancel error. Safe to call from
    // any thread; Success when nothing runs.
    virtual Status cancel() { return NotSupported; }
    // One cheap round trip to the server: Success while the attachment
    // works. When the failure means the attachment is gone, connectionLost()
    // becomes true. A driver that cannot ask answers Success.
    virtual Status ping() { return Success; }
    // One item of a command (a bill, a supplier) is done: the driver ends
    // whichever transaction it keeps for statements and queries run outside
    // an explicit transaction has held back the server's clean-up of old
    // record versions long enough (their work is committed already), so that
    // none does for a whole command. A cursor still open keeps reading.
    virtual Status endItem() { return endIdle(); }
    // True once the server has reported that this attachment is gone
    // (shut down, killed, network lost): the connection must be reopened.
    virtual bool connectionLost() const = 0;
    virtual std::string lastError() const = 0;
    virtual ErrorCodes lastErrorCodes() const { return {}; }
};

class IDriver {
public:
    virtual ~IDriver() = default;
    virtual Status newConnection(std::unique_ptr<IConnection>& connection) = 0;
};

// The entry point. Returns Success and a driver the caller owns, or a failure
// (for instance DriverInitFailed when the client library cannot be loaded).
using GetDriverFunc = Status (*)(const char* vendorLib, const char* errorResourceFile,
                                 IDriver** driver);

} // namespace tallyfix::dbx
