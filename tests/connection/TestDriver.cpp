/*
 * Plays a database driver whose answers come from a script and whose calls are noted in a record.
 * Control enters through getSQLDriverTEST, which hands out a driver; the driver makes connections,
 * a connection makes commands, and a command opens cursors over scripted tables. Connections and
 * commands consult the script at the time of each call, so a test must set an answer before the
 * step that needs it. Script and record are shared by all objects here, and reset() returns them
 * to their defaults between tests.
 */
#include "TestDriver.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace dbxtest {

namespace dbx = tallyfix::dbx;

namespace {

Script g_script;
Record g_record;

class TestConnection;
// Connections alive now, not owned: the constructor adds each one and the destructor takes it out,
// so loseAttachments() meets no dangling pointer.
std::vector<TestConnection*> g_connections;

// Walks a copy of a scripted table.
class TestCursor final : public dbx::ICursor {
public:
    // Holding its own table keeps an open cursor's rows valid when reset() empties the script.
    explicit TestCursor(Table table) : m_table(std::move(table)) {}

    int columnCount() const override { return static_cast<int>(m_table.columns.size()); }
    const dbx::ColumnInfo& column(int index) const override
    {
        return m_table.columns.at(static_cast<size_t>(index));
    }
    // The cursor starts before the first row. With two rows, the first two calls reach rows 0 and
    // 1, and the third sets atEnd and leaves the current row at 1; an empty table is at its end on
    // the first call.
    Status next(bool& atEnd) override
    {
        atEnd = m_next >= m_table.rows.size();
        if (!atEnd)
            m_current = m_next++;
        return 0;
    }
    const dbx::Value& value(int index) const override
    {
        return m_table.rows.at(m_current).at(static_cast<size_t>(index));
    }
    std::string lastError() const override { return {}; }

private:
    Table m_table;
    size_t m_next = 0;     // the row the next move reaches
    size_t m_current = 0;  // the row values are read from
};

// Answers from the script, and records what it was asked to run.
class TestCommand final : public dbx::ICommand {
public:
    // Sees whether its connection has a transaction open; the flag outlives
    // the connection, should the command do so.
    explicit TestCommand(std::shared_ptr<const bool> inTransaction)
        : m_inTransaction(std::move(inTransaction)) {}

    // Only stores the text. A query the script does not know fails in open(), not here.
    Status prepare(const std::string& sql, int) override
    {
        ++g_record.prepares;
        m_sql = sql;
        return 0;
    }
    // Counts '?' characters without parsing the SQL, so one inside a quoted literal counts too.
    int parameterCount() const override
    {
        return static_cast<int>(std::count(m_sql.begin(), m_sql.end(), '?'));
    }
    Status bind(const std::vector<dbx::Value>& parameters) override
    {
        // Checked before the values are stored, so a refused call leaves the earlier ones bound.
        if (static_cast<int>(parameters.size()) != parameterCount())
            return fail(dbx::InvalidParam, "wrong number of parameters");
        m_values = parameters;
        return 0;
    }
    Status execute(int64_t& rowsAffected) override
    {
        // Recorded before the script is consulted, so a statement that throws or fails is listed
        // too. The flag is copied, so a later commit does not change the entry.
        g_record.executed.push_back({m_sql, m_values, *m_inTransaction});
        if (g_script.executeThrows)
            throw std::runtime_error("fault inside the driver");
        if (g_script.executeStatus)
            return fail(g_script.executeStatus, g_script.executeMessage);
        // This statement is already in the list, hence the minus one. With rowsAffected {5, 0},
        // the first statement reports 5, the second 0 and the third 1; a failed statement uses up
        // its place as well.
        const size_t index = g_record.executed.size() - 1;
        rowsAffected = index < g_script.rowsAffected.size() ? g_script.rowsAffected[index] : 1;
        return 0;
    }
    Status open(std::unique_ptr<dbx::ICursor>& cursor) override
    {
        g_record.opened.push_back({m_sql, m_values, *m_inTransaction});
        // The text must match a scripted query exactly, blanks and case included. An unknown one
        // is already recorded by now, and `cursor` is left untouched.
        const auto table = g_script.queries.find(m_sql);
        if (table == g_script.queries.end())
            return fail(dbx::SqlError, "Table unknown");
        cursor = std::make_unique<TestCursor>(table->second);
        return 0;
    }
    std::string lastError() const override { return m_lastError; }

private:
    Status fail(Status status, const std::string& message)
    {
        m_lastError = message;
        return status;
    }

    std::shared_ptr<const bool> m_inTransaction;
    std::string m_sql;
    std::vector<dbx::Value> m_values;
    std::string m_lastError;
};

class TestConnection final : public dbx::IConnection {
public:
    TestConnection()
    {
        ++g_record.liveConnections;
        g_connections.push_back(this);
    }
    ~TestConnection() override
    {
        --g_record.liveConnections;
        // The search cannot miss, since the constructor added this pointer and nothing else
        // removes it; erasing end() would be undefined.
        g_connections.erase(std::find(g_connections.begin(), g_connections.end(), this));
    }

    // Nothing sets the flag back, so a lost connection stays lost and only a new one works again.
    void lose() { m_lost = true; }

    Status setOption(Option option, const std::string& value) override
    {
        g_record.options.emplace_back(option, value);
        return 0;
    }
    Status connect(const std::string& database, const std::string& user,
                   const std::string& password) override
    {
        ++g_record.connects;
        // Stored before the answer is given, so a test can check the credentials of a refused
        // connect too.
        g_record.database = database;
        g_record.user = user;
        g_record.password = password;
        return answer(g_script.connectStatus, g_script.connectMessage);
    }
    Status disconnect() override
    {
        ++g_record.disconnects;
        return 0;
    }
    std::string identifierQuote() const override { return g_script.identifierQuote; }
    bool supportsTransactions() const override { return g_script.supportsTransactions; }
    bool supportsMultipleTransactions() const override
    {
        return g_script.supportsMultipleTransactions;
    }
    Status beginTransaction(int isolation) override
    {
        ++g_record.begins;
        g_record.lastIsolation = isolation;
        // answer() sets the error text and codes first, then tracked() moves the transaction flag
        // if the status is 0. Commit and rollback follow the same path.
        return tracked(answer(g_script.beginStatus, g_script.transactionMessage), true);
    }
    Status commit() override
    {
        ++g_record.commits;
        return tracked(answer(g_script.commitStatus, g_script.transactionMessage), false);
    }
    Status rollback() override
    {
        ++g_record.rollbacks;
        return tracked(answer(g_script.rollbackStatus, g_script.transactionMessage), false);
    }
    Status newCommand(std::unique_ptr<dbx::ICommand>& command) override
    {
        // The command shares the flag itself, so it sees transactions begun or ended after it was
        // made.
        command = std::make_unique<TestCommand>(m_inTransaction);
        return 0;
    }
    Status endIdle() override
    {
        ++g_record.endIdles;
        return 0;
    }
    // A lost attachment fails the round trip as a server gone would.
    Status ping() override
    {
        ++g_record.pings;
        // A ping that succeeds bypasses answer() and so keeps the last error as it was.
        return m_lost ? answer(dbx::ConnectionFailed, "connection lost") : 0;
    }
    Status endItem() override
    {
        ++g_record.endItems;
        return 0;
    }
    bool connectionLost() const override { return m_lost; }
    std::string lastError() const override { return m_lastError; }
    dbx::ErrorCodes lastErrorCodes() const override { return m_lastCodes; }

private:
    // Sets the last error for a call and passes its status through. Success clears the text and
    // codes; a failure takes the scripted transactionCodes, even when it comes from connect() or
    // ping().
    Status answer(Status status, const std::string& message)
    {
        m_lastError = status ? message : std::string();
        m_lastCodes = {};
        if (status)
            m_lastCodes.status = g_script.transactionCodes;
        return status;
    }

    // A transaction is open after a begin and closed by a commit or
    // rollback, when the driver reports success.
    Status tracked(Status status, bool open)
    {
        // A failed commit leaves the flag set, so statements run after it are still recorded as
        // inside the transaction until a commit or rollback succeeds.
        if (status == 0)
            *m_inTransaction = open;
        return status;
    }

    bool m_lost = false;
    std::shared_ptr<bool> m_inTransaction = std::make_shared<bool>(false);
    std::string m_lastError;
    dbx::ErrorCodes m_lastCodes;
};

class TestDriver final : public dbx::IDriver {
public:
    TestDriver() { ++g_record.liveDrivers; }
    ~TestDriver() override { --g_record.liveDrivers; }

    Status newConnection(std::unique_ptr<dbx::IConnection>& connection) override
    {
        // On a scripted failure no connection is made, so liveConnections does not change.
        if (g_script.newConnectionStatus)
            return g_script.newConnectionStatus;
        connection = std::make_unique<TestConnection>();
        return 0;
    }
};

} // namespace

Script& script()
{
    return g_script;
}

Record& record()
{
    return g_record;
}

void reset()
{
    g_script = Script{};
    // The live counts outlast the reset because objects made earlier still count down when
    // destroyed: with one connection alive, a count set to zero would end at -1.
    const int drivers = g_record.liveDrivers;
    const int connections = g_record.liveConnections;
    g_record = Record{};
    g_record.liveDrivers = drivers;
    g_record.liveConnections = connections;
}

void loseAttachments()
{
    for (TestConnection* connection : g_connections)
        connection->lose();
}

} // namespace dbxtest

// C linkage keeps the name unmangled, so the entry point can be looked up by the plain name a
// drivers file gives. The call is recorded before the status is checked. On failure `*driver` is
// not written; on success the caller owns the new driver and must delete it.
extern "C" TALLYFIX_DRIVER_EXPORT tallyfix::dbx::Status
getSQLDriverTEST(const char* vendorLib, const char* errorResourceFile,
                 tallyfix::dbx::IDriver** driver)
{
    using namespace dbxtest;
    ++g_record.entryCalls;
    // Copied into strings, so neither pointer may be null, and the caller's buffers need not
    // outlive the call.
    g_record.vendorLib = vendorLib;
    g_record.errorResourceFile = errorResourceFile;
    if (g_script.entryStatus)
        return g_script.entryStatus;
    *driver = new TestDriver();
    return 0;
}
