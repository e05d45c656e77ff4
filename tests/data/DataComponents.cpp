/*
 * Builds the database, the chain of data components and the independent probe on which the data
 * tests run. SetUp creates a seeded database, writes the settings files beside it and then builds
 * the components and the probe, each with its own connection from formConnection(). The probe
 * sends SQL through DriverStatement straight to the driver and returns rows as text, so a test can
 * compare what the cache shows with what the database holds. TearDown releases everything in the
 * opposite order.
 */
#include "DataComponents.h"

#include <sstream>
#include <stdexcept>

namespace tallyfix::test {

// B002 is inserted before B001, so a result in bill order shows that the query sorted it. B003 has
// a null PRE_PAY for tests of null handling, and tests rely on these exact amounts.
const char* const seedSql = R"(
INSERT INTO PROVIDER VALUES ('P1', 'One', 100, 0);
INSERT INTO PROVIDER VALUES ('P2', 'Two', 0, 0);
INSERT INTO PAY_MASTER VALUES ('B002', 'P1', 'J1', 20, 0, 0, 2.5, 0, 0, 20, 0, 0.5, 0, 1);
INSERT INTO PAY_MASTER VALUES ('B001', 'P1', 'J1', 10, 0, 0, 1.5, 0, 0, 10, 0, 0, 0, 1);
INSERT INTO PAY_MASTER VALUES ('B003', 'P2', 'J2', 30, 0, 0, NULL, 0, 0, 30, 0, NULL, 0, 1);
INSERT INTO PAY_SUB VALUES ('B001', 1, 'R1', 50, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('B002', 2, 'R1', 30, 20, 5, 'second');
INSERT INTO PAY_SUB VALUES ('B003', 3, 'R1', 10, 7, 3, NULL);
INSERT INTO PAY_SUB VALUES ('B009', 1, 'R2', 5, 1, 1, 'twin');
INSERT INTO PAY_SUB VALUES ('B009', 1, 'R2', 5, 1, 1, 'twin');
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'P1', 100, 0, 0, 0, -10);
INSERT INTO INSTORAGE_MASTER VALUES ('R2', 'P2', 10, 0, 0, 0, 0);
)";

std::unique_ptr<TSQLConnection> formConnection(const std::string& name,
                                               const std::string& settingsFolder)
{
    auto connection = std::make_unique<TSQLConnection>(name, settingsFolder);
    connection->ConnectionName = "Vantrel";
    connection->LoadParamsOnConnect = true;
    return connection;
}

// ---- Probe -----------------------------------------------------------------

Probe::Probe(const std::string& settingsFolder)
    : m_connection(formConnection("Probe", settingsFolder))
{
}

namespace {

// One statement through the driver, failures by the connection's error rule.
class DriverStatement {
public:
    // Prepares at once, so a constructed statement is ready for open() or execute().
    DriverStatement(TSQLConnection& connection, const std::string& sql) : m_connection(connection)
    {
        dbx::IConnection& driver = connection.driverConnection();
        check(driver.newCommand(m_command), driver.lastError());
        check(m_command->prepare(sql, connection.rowsetSize()));
    }

    void check(dbx::Status status, const std::string& message)
    {
        if (status != dbx::Success)
            m_connection.raiseStatementError(status, message, m_lastError);
    }
    // Takes the message from the command itself once the call has returned its status.
    void check(dbx::Status status) { check(status, m_command ? m_command->lastError() : ""); }

    dbx::ICommand& command() { return *m_command; }

private:
    TSQLConnection& m_connection;
    std::unique_ptr<dbx::ICommand> m_command;
    std::string m_lastError;
};

} // namespace

std::vector<std::vector<std::string>> Probe::rows(const std::string& sql)
{
    // A fresh read-only transaction: the monitoring tables are a snapshot
    // per transaction.
    m_connection->endIdle();
    // Declared before the cursor so that it is destroyed after it: the cursor goes first, then the
    // command that opened it.
    DriverStatement statement(*m_connection, sql);
    std::unique_ptr<dbx::ICursor> cursor;
    statement.check(statement.command().open(cursor));
    // A successful open can still yield no cursor, which is an error here because rows() promises
    // a result.
    if (!cursor)
        throw std::runtime_error("no cursor for: " + sql);
    std::vector<std::vector<std::string>> result;
    bool atEnd = false;
    while (true) {
        // The status is checked before atEnd, so a fetch that fails midway throws instead of
        // passing for a short result.
        if (cursor->next(atEnd) != dbx::Success)
            throw std::runtime_error(cursor->lastError());
        if (atEnd)
            break;
        std::vector<std::string> row;
        for (int i = 0; i < cursor->columnCount(); ++i)
            row.push_back(render(cursor->value(i)));
        result.push_back(std::move(row));
    }
    return result;
}

std::vector<std::string> Probe::column(const std::string& sql)
{
    std::vector<std::string> values;
    // at(0) throws on a row without columns rather than reading past its end.
    for (const auto& row : rows(sql))
        values.push_back(row.at(0));
    return values;
}

int64_t Probe::execute(const std::string& sql)
{
    DriverStatement statement(*m_connection, sql);
    int64_t affected = 0;
    statement.check(statement.command().execute(affected));
    return affected;
}

std::string Probe::render(const dbx::Value& value)
{
    // Checked before the type, so a null of any type gives the same text.
    if (value.isNull)
        return "null";
    switch (value.type) {
    case FieldType::String:
        return value.text;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return std::to_string(value.integer);
    default: {
        std::ostringstream out;
        // Seventeen significant digits tell any two doubles apart, and an exact value such as 2.5
        // still prints as "2.5".
        out.precision(17);
        out << value.number;
        return out.str();
    }
    }
}

// ---- the form's components -------------------------------------------------

DataComponents::DataComponents(const std::string& settingsFolder)
    : SQLConnection1(formConnection("SQLConnection1", settingsFolder)),
      SQLQuery1("SQLQuery1", SQLConnection1.get()),
      SQLDataSet1("SQLDataSet1", SQLConnection1.get()),
      DataSetProvider1("DataSetProvider1"),
      ClientDataSet1("ClientDataSet1", &components)
{
    // The list gets plain pointers to the members. It is declared first in the struct, so it is
    // destroyed after them, and the connection likewise outlives the query and the data set that
    // use it.
    components.add(SQLConnection1.get());
    components.add(&SQLQuery1);
    // The design-time command, never run: every open replaces it.
    SQLDataSet1.setCommandText("SELECT * FROM PAY_MASTER WHERE PROVIDER_ID = 'A001' ORDER BY MASTERBILLID");
    components.add(&SQLDataSet1);
    DataSetProvider1.DataSet = &SQLDataSet1;
    // Without this, openCache() fails with "CommandText changes are not allowed".
    DataSetProvider1.poAllowCommandText = true;
    components.add(&DataSetProvider1);
    // The cache is tied to its provider by this name only, so the provider has to be in the
    // component list under the same name.
    ClientDataSet1.ProviderName = "DataSetProvider1";
    components.add(&ClientDataSet1);
}

// ---- DataTest ----------------------------------------------------------------

void DataTest::SetUp()
{
    // The order matters: the settings need the database's folder and path, and the form and the
    // probe are both given that folder.
    database = std::make_unique<TestDatabase>(seedSql);
    TestDatabase::writeSettings(database->folder(), database->path());
    form = std::make_unique<DataComponents>(database->folder());
    probe = std::make_unique<Probe>(database->folder());
}

void DataTest::TearDown()
{
    // The components and the probe let go of the database before it is removed.
    probe.reset();
    form.reset();
    database.reset();
}

void DataTest::setSql(std::initializer_list<std::string> lines)
{
    // Lines of an earlier statement would otherwise stay in front of the new ones.
    form->SQLQuery1.SQL.Clear();
    for (const std::string& line : lines)
        form->SQLQuery1.SQL.Add(line);
}

void DataTest::openCache(const std::string& commandText)
{
    // Closing drops rows and unapplied edits, so a test that needs them written must apply first.
    form->ClientDataSet1.Close();
    form->ClientDataSet1.setCommandText(commandText);
    form->ClientDataSet1.Open();
}

} // namespace tallyfix::test
