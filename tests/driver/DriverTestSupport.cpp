/*
 * Loads the driver library on first use, keeps one driver for the whole process, and runs SQL
 * through the connections it makes. A statement first goes through prepared, which creates,
 * prepares and binds a command; execute then runs it for a row count, while query copies the
 * cursor's columns and rows into a Result. scalar builds on query, and the attachment and
 * transaction helpers build on scalar. A failing status at any step becomes a std::runtime_error,
 * so callers receive only completed results.
 */
#include "DriverTestSupport.h"

#include "data/SharedLibrary.h"
#include "support/TestDatabase.h"

#include <memory>
#include <stdexcept>

namespace tallyfix::drivertest {
namespace {

[[noreturn]] void failed(const std::string& what, Status status, const std::string& message)
{
    throw std::runtime_error(what + " failed with status " + std::to_string(status) + ": " + message);
}

} // namespace

GetDriverFunc entryPoint()
{
    // Loaded once and never unloaded, as the program does.
    static const GetDriverFunc entry = [] {
        // Runs on the first call only; if it throws, the static stays uninitialised and the next
        // call tries again.
        std::string error;
        std::unique_ptr<SharedLibrary> library =
            SharedLibrary::open(test::driverLibraryPath(), error);
        if (!library)
            throw std::runtime_error("cannot load the driver: " + error);
        // The unique_ptr is destroyed when this lambda returns, but the function pointer stays in
        // use, so the library has to outlive its owner here.
        library->keepLoaded();
        auto function =
            reinterpret_cast<GetDriverFunc>(library->symbol("getSQLDriverINTERBASE"));
        if (!function)
            throw std::runtime_error("getSQLDriverINTERBASE not found");
        return function;
    }();
    return entry;
}

IDriver& driver()
{
    static const std::unique_ptr<IDriver> instance = [] {
        IDriver* made = nullptr;
        const Status status = entryPoint()("libfbclient.so.2", "", &made);
        // Success with a null pointer also counts as failure, since the reference returned below
        // needs a real object.
        if (status != Success || !made)
            failed("getSQLDriverINTERBASE", status, "");
        return std::unique_ptr<IDriver>(made);
    }();
    return *instance;
}

std::unique_ptr<IConnection> connect(const std::string& database, const Options& options)
{
    std::unique_ptr<IConnection> connection;
    if (const Status status = driver().newConnection(connection))
        failed("newConnection", status, "");
    // Options are applied in the given order and before connect, so they are already set when the
    // attachment is made.
    for (const auto& [option, value] : options)
        if (const Status status = connection->setOption(option, value))
            failed("setOption", status, connection->lastError());
    if (const Status status = connection->connect(database, "SYSDBA", test::testPassword()))
        failed("connect to " + database, status, connection->lastError());
    return connection;
}

// The caller names the type because the integer member serves more than one field type.
Value whole(FieldType type, int64_t value)
{
    Value result;
    result.type = type;
    result.isNull = false;
    result.integer = value;
    return result;
}

Value number(double value)
{
    Value result;
    result.type = FieldType::Float;
    result.isNull = false;
    result.number = value;
    return result;
}

Value text(std::string value)
{
    Value result;
    result.type = FieldType::String;
    result.isNull = false;
    result.text = std::move(value);
    return result;
}

// Leaves isNull untouched, unlike the other makers, so it relies on a new Value starting out as
// null.
Value null(FieldType type)
{
    Value result;
    result.type = type;
    return result;
}

namespace {

std::unique_ptr<ICommand> prepared(IConnection& connection, const std::string& sql,
                                   const std::vector<Value>& values, int rowsetSize)
{
    std::unique_ptr<ICommand> command;
    if (const Status status = connection.newCommand(command))
        failed("newCommand", status, connection.lastError());
    if (const Status status = command->prepare(sql, rowsetSize))
        failed("prepare " + sql, status, command->lastError());
    if (const Status status = command->bind(values))
        failed("bind", status, command->lastError());
    return command;
}

} // namespace

int64_t execute(IConnection& connection, const std::string& sql, const std::vector<Value>& values)
{
    auto command = prepared(connection, sql, values, 20);
    int64_t rows = 0;
    if (const Status status = command->execute(rows))
        failed("execute " + sql, status, command->lastError());
    return rows;
}

Result query(IConnection& connection, const std::string& sql, const std::vector<Value>& values,
             int rowsetSize)
{
    auto command = prepared(connection, sql, values, rowsetSize);
    // Declared after the command, so it is destroyed first, while the command that opened it still
    // exists.
    std::unique_ptr<ICursor> cursor;
    if (const Status status = command->open(cursor))
        failed("open " + sql, status, command->lastError());
    if (!cursor)
        throw std::runtime_error("no cursor for " + sql);
    Result result;
    for (int i = 0; i < cursor->columnCount(); ++i)
        result.columns.push_back(cursor->column(i));
    // The end is known only after a call to next: with two rows it is called three times, and the
    // third sets atEnd and adds no row.
    for (bool atEnd = false;;) {
        if (const Status status = cursor->next(atEnd))
            failed("next", status, cursor->lastError());
        if (atEnd)
            break;
        auto& row = result.rows.emplace_back();
        for (int i = 0; i < cursor->columnCount(); ++i)
            row.push_back(cursor->value(i));
    }
    return result;
}

int64_t scalar(IConnection& connection, const std::string& sql, const std::vector<Value>& values)
{
    const Result result = query(connection, sql, values);
    // No row, no column and SQL NULL are all errors, so a returned 0 is a real value. Rows after
    // the first are ignored.
    if (result.rows.empty() || result.rows[0].empty() || result.rows[0][0].isNull)
        throw std::runtime_error("no value from " + sql);
    return result.rows[0][0].integer;
}

int64_t attachmentId(IConnection& connection)
{
    // RDB$DATABASE holds exactly one row, so this yields one value.
    return scalar(connection, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
}

int64_t readWriteTransactions(IConnection& observer, int64_t attachment)
{
    // The monitoring tables are a snapshot per transaction: a fresh one.
    observer.endIdle();
    return scalar(observer,
                  "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = ? "
                  "AND MON$READ_ONLY = 0",
                  {whole(FieldType::LargeInt, attachment)});
}

int64_t readOnlyTransactions(IConnection& observer, int64_t attachment)
{
    // Ends the observer's idle transaction first, as in readWriteTransactions; otherwise the count
    // could come from an older snapshot.
    observer.endIdle();
    return scalar(observer,
                  "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = ? "
                  "AND MON$READ_ONLY = 1",
                  {whole(FieldType::LargeInt, attachment)});
}

} // namespace tallyfix::drivertest
