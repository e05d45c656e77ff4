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
std::vector<TestConnection*> g_connections;

class TestCommand final : public dbx::ICommand {
public:
    Status prepare(const std::string& sql, int) override
    {
        m_sql = sql;
        m_parameters = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
        return 0;
    }
    int parameterCount() const override { return m_parameters; }
    Status bind(const std::vector<dbx::Value>&) override { return 0; }
    Status execute(int64_t& rowsAffected) override
    {
        g_record.executed.push_back(m_sql);
        if (g_script.executeThrows)
            throw std::runtime_error("fault inside the driver");
        rowsAffected = g_script.rowsAffected;
        return 0;
    }
    Status open(std::unique_ptr<dbx::ICursor>& cursor) override
    {
        cursor.reset();
        return dbx::NotSupported;
    }
    std::string lastError() const override { return {}; }

private:
    std::string m_sql;
    int m_parameters = 0;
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
        g_connections.erase(std::find(g_connections.begin(), g_connections.end(), this));
    }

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
        return answer(g_script.beginStatus, g_script.transactionMessage);
    }
    Status commit() override
    {
        ++g_record.commits;
        return answer(g_script.commitStatus, g_script.transactionMessage);
    }
    Status rollback() override
    {
        ++g_record.rollbacks;
        return answer(g_script.rollbackStatus, g_script.transactionMessage);
    }
    Status newCommand(std::unique_ptr<dbx::ICommand>& command) override
    {
        command = std::make_unique<TestCommand>();
        return 0;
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
    Status answer(Status status, const std::string& message)
    {
        m_lastError = status ? message : std::string();
        m_lastCodes = {};
        if (status)
            m_lastCodes.status = g_script.transactionCodes;
        return status;
    }

    bool m_lost = false;
    std::string m_lastError;
    dbx::ErrorCodes m_lastCodes;
};

class TestDriver final : public dbx::IDriver {
public:
    TestDriver() { ++g_record.liveDrivers; }
    ~TestDriver() override { --g_record.liveDrivers; }

    Status newConnection(std::unique_ptr<dbx::IConnection>& connection) override
    {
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

extern "C" __attribute__((visibility("default"))) tallyfix::dbx::Status
getSQLDriverTEST(const char* vendorLib, const char* errorResourceFile,
                 tallyfix::dbx::IDriver** driver)
{
    using namespace dbxtest;
    ++g_record.entryCalls;
    g_record.vendorLib = vendorLib;
    g_record.errorResourceFile = errorResourceFile;
    if (g_script.entryStatus)
        return g_script.entryStatus;
    *driver = new TestDriver();
    return 0;
}
