// The driver library against fresh embedded databases.

#include "DriverTestSupport.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>

#include <chrono>
#include <climits>
#include <cstdint>

namespace tallyfix::drivertest {
namespace {

using test::TestDatabase;

// One column of every kind the driver maps.
constexpr const char* kindsTable = R"(
CREATE TABLE KINDS (
    ID   INTEGER NOT NULL PRIMARY KEY,
    S    SMALLINT,
    I    INTEGER,
    L    BIGINT,
    D    DOUBLE PRECISION,
    F    FLOAT,
    V    VARCHAR(20),
    C    CHAR(5),
    N    NUMERIC(9,2),
    M    BLOB SUB_TYPE 1,
    BIN  BLOB SUB_TYPE 0,
    DT   DATE,
    TM   TIME,
    TS   TIMESTAMP,
    B    BOOLEAN
);
)";

// Booleans travel in the integer member as 0 or 1, so expectValue compares them together with the
// whole numbers.
Value boolean(bool value) { return whole(FieldType::Boolean, value); }

// A value read with both a number and a text: decimals, dates and times.
Value numberAndText(FieldType type, double number, std::string text)
{
    Value result = null(type);
    // null() supplies the type but marks the value as null. Without clearing the mark, expectValue
    // would stop before it compared the number and the text.
    result.isNull = false;
    result.number = number;
    result.text = std::move(text);
    return result;
}

Value memo(std::string text)
{
    // The parameter hides the function of the same name, hence the qualified call. Only the type
    // differs from an ordinary text value.
    Value result = drivertest::text(std::move(text));
    result.type = FieldType::Memo;
    return result;
}

// Days from 1899-12-30 (the origin of date-time numbers) to a date.
double dateNumber(std::chrono::year_month_day date)
{
    using namespace std::chrono;
    // The origin itself gives 0 and 1900-01-01 gives 2. A time of day is added by the caller as a
    // fraction, 0.25 for 06:00.
    return static_cast<double>((sys_days(date) - sys_days(year(1899) / December / 30)).count());
}

// Compares the members that matter for the value's kind.
void expectValue(const Value& actual, const Value& expected)
{
    EXPECT_EQ(actual.type, expected.type);
    // A mismatch here leaves this helper only, and the calling test goes on with its next value.
    // Two nulls agree once their types do, because the other members carry no meaning then.
    ASSERT_EQ(actual.isNull, expected.isNull);
    if (expected.isNull)
        return;
    switch (expected.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Boolean:
        EXPECT_EQ(actual.integer, expected.integer);
        break;
    case FieldType::Float:
        // Compared exactly: the cases use numbers that the column stores without rounding them
        // further.
        EXPECT_EQ(actual.number, expected.number);
        break;
    case FieldType::BCD:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::TimeStamp:
        // The expected number is computed here, for instance by dividing seconds by 86400, so the
        // last bits may differ and a few units in the last place are allowed. The text must still
        // match exactly.
        EXPECT_DOUBLE_EQ(actual.number, expected.number);
        EXPECT_EQ(actual.text, expected.text);
        break;
    // Strings and memos are told apart by the type check above and compared by their text.
    default:
        EXPECT_EQ(actual.text, expected.text);
    }
}

// The test framework builds a new fixture for each test, so every test starts with its own
// database and an empty KINDS table. Rows never carry over from one test to another.
class DriverTest : public ::testing::Test {
protected:
    TestDatabase database{kindsTable};
};

TEST_F(DriverTest, EntryPointGivesADriverThatConnectsEmbedded)
{
    auto connection = connect(database.path());
    EXPECT_EQ(connection->identifierQuote(), "\"");
    EXPECT_TRUE(connection->supportsTransactions());
    EXPECT_FALSE(connection->supportsMultipleTransactions());
    EXPECT_FALSE(connection->connectionLost());
    // In-process: the attachment has no network protocol.
    const Result result = query(*connection,
                                "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_TRUE(result.rows[0][0].isNull);
    EXPECT_EQ(connection->disconnect(), Success);
}

#ifndef _WIN32
// The client library installs SIGINT and SIGTERM handlers of its own at its
// first attachment (answering them with a shut-down thread that can crash a
// program exiting on the signal): the program's own stay in place, embedded
// and through the server.
void noteSignal(int) {}

TEST_F(DriverTest, TheProgramsSignalHandlersStayAfterTheClientsFirstUse)
{
    struct sigaction mine {};
    mine.sa_handler = noteSignal;
    sigemptyset(&mine.sa_mask);
    // Signal handlers belong to the whole process, so the earlier ones are kept here and put back
    // at the end for the tests that follow.
    struct sigaction before[2] {};
    // Both handlers are set before this test connects, so a handler installed by the client during
    // the attachment would replace them and be noticed below.
    ASSERT_EQ(::sigaction(SIGINT, &mine, &before[0]), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &mine, &before[1]), 0);
    // A database the server opens is never opened embedded as well.
    std::unique_ptr<TestDatabase> served;
    std::vector<std::string> databases{database.path()};
    // The pass through the server runs only when this variable is set. The second database is held
    // outside the block because it has to live until the loop below is done with its path.
    if (std::getenv("TALLYFIX_TEST_SERVER")) {
        served = std::make_unique<TestDatabase>(kindsTable);
        databases.push_back(served->serverPath());
    }
    for (const std::string& value : databases) {
        SCOPED_TRACE(value);
        auto connection = connect(value);
        EXPECT_EQ(scalar(*connection, "SELECT 1 FROM RDB$DATABASE"), 1);
        for (const int signal : {SIGINT, SIGTERM}) {
            struct sigaction now {};
            // With a null new action, sigaction only reports the handler in place and changes
            // nothing.
            ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, &noteSignal) << "signal " << signal;
        }
        EXPECT_EQ(connection->disconnect(), Success);
    }
    ::sigaction(SIGINT, &before[0], nullptr);
    ::sigaction(SIGTERM, &before[1], nullptr);
}
#endif

// In dialect 3 double quotes enclose identifiers. In dialect 1 they enclose strings, so there is
// no character to quote a name with and the quote is empty.
TEST_F(DriverTest, DialectDecidesTheIdentifierQuote)
{
    const struct {
        const char* dialect;
        const char* quote;
    } cases[] = {{"3", "\""}, {"1", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        auto connection = connect(database.path(), {{Option::SqlDialect, c.dialect}});
        EXPECT_EQ(connection->identifierQuote(), c.quote);
    }
}

TEST(DriverEntryTest, ClientLibraryThatCannotBeLoadedFailsInitialisation)
{
    // A missing file, no name at all, and a library without the client's functions.
    for (const char* vendorLib : {"libfbclient-missing.so.2", "", "libm.so.6"}) {
        SCOPED_TRACE(vendorLib);
        // Starts as a non-null address that is never followed, so the null check below shows that
        // the entry point itself cleared the pointer when it failed.
        IDriver* made = reinterpret_cast<IDriver*>(&made);
        EXPECT_EQ(entryPoint()(vendorLib, "", &made), DriverInitFailed);
        EXPECT_EQ(made, nullptr);
    }
}

TEST_F(DriverTest, MissingDatabaseFileFailsToConnect)
{
    const std::string missing = database.folder() + "/missing.fdb";
    std::unique_ptr<IConnection> connection;
    ASSERT_EQ(driver().newConnection(connection), Success);
    EXPECT_EQ(connection->connect(missing, "SYSDBA", test::testPassword()), ConnectionFailed);
    // The message has to name the file, so that a user can tell which path was tried.
    EXPECT_NE(connection->lastError().find(missing), std::string::npos) << connection->lastError();
    // Nothing was ever attached, so there is nothing to lose: a failed connect and a lost
    // connection are reported differently.
    EXPECT_FALSE(connection->connectionLost());
    std::unique_ptr<ICommand> command;
    // A connection that is not attached gives no command.
    EXPECT_NE(connection->newCommand(command), Success);
    // The same connection object can then connect to a database that exists.
    EXPECT_EQ(connection->connect(database.path(), "SYSDBA", test::testPassword()), Success)
        << connection->lastError();
}

// No connect takes place here, so it is setOption itself that judges the values. A bad isolation
// level has a status of its own, apart from the InvalidParam given for a bad dialect or timeout.
TEST_F(DriverTest, OptionValuesAreCheckedAndUnknownOnesIgnored)
{
    const struct {
        Option option;
        const char* value;
        Status expected;
    } cases[] = {
        {Option::SqlDialect, "x", InvalidParam},
        {Option::SqlDialect, "4", InvalidParam},
        {Option::ConnectionTimeout, "-1", InvalidParam},
        {Option::Isolation, "7", InvalidIsolationLevel},
        {Option::Isolation, "1", Success},
        {Option::WaitOnLocks, "False", Success},
        {Option::HostName, "elsewhere", Success},
        {Option::TrimChar, "True", Success},
        {Option::BlobSize, "-1", Success},
    };
    std::unique_ptr<IConnection> connection;
    ASSERT_EQ(driver().newConnection(connection), Success);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(connection->setOption(c.option, c.value), c.expected);
    }
}

// A column of KINDS, the value sent to it and the value expected back. The two differ where the
// column changes what it stores: CHAR(5) turns "ab" into "ab" with three spaces, and NUMERIC(9,2)
// gives back a number with its text.
struct KindCase {
    const char* column;
    Value bound;
    Value read;
};

// Writes one row with a value in each tested column and one row of nulls, then reads both back
// with a single query. A case added to the table takes part in both rows without further changes.
TEST_F(DriverTest, ParametersOfEveryKindAndNullsRoundTrip)
{
    using namespace std::chrono;
    // Far longer than the VARCHAR column could hold, and it has to come back whole.
    const std::string memoText(5000, 'm');
    // F gets 0.5 because single precision holds it exactly, whereas 0.1 would come back altered
    // and fail the exact comparison. The time 13:45:30.1234 is 49530.1234 seconds, or about 0.5733
    // of a day. 2024-02-29 06:00 is the number of the date plus 0.25.
    const KindCase cases[] = {
        {"S", whole(FieldType::SmallInt, -12345), whole(FieldType::SmallInt, -12345)},
        {"I", whole(FieldType::Integer, INT32_MIN), whole(FieldType::Integer, INT32_MIN)},
        // Beyond a double's exact range: only a 64-bit path keeps it.
        {"L", whole(FieldType::LargeInt, 9007199254740993), whole(FieldType::LargeInt, 9007199254740993)},
        {"D", number(0.1), number(0.1)},
        {"F", number(0.5), number(0.5)},
        {"V", text("A'b:c \"d\""), text("A'b:c \"d\"")},
        // CHAR keeps its padding.
        {"C", text("ab"), text("ab   ")},
        {"N", number(12.34), numberAndText(FieldType::BCD, 12.34, "12.34")},
        {"M", text(memoText), memo(memoText)},
        {"DT", text("2024-02-29"), numberAndText(FieldType::Date, dateNumber(year(2024) / February / 29), "2024-02-29")},
        {"TM", text("13:45:30.1234"),
         numberAndText(FieldType::Time, (13 * 3600 + 45 * 60 + 30.1234) / 86400, "13:45:30.1234")},
        {"TS", text("2024-02-29 06:00:00"),
         numberAndText(FieldType::TimeStamp, dateNumber(year(2024) / February / 29) + 0.25,
                       "2024-02-29 06:00:00")},
        {"B", boolean(true), boolean(true)},
    };
    auto connection = connect(database.path());
    // The column list, the question marks and both value lists grow together, with ID in front.
    // Their order must stay the same, since parameters are matched by position.
    std::string columns = "ID", marks = "?";
    std::vector<Value> values{whole(FieldType::Integer, 1)};
    std::vector<Value> nulls{whole(FieldType::Integer, 2)};
    for (const auto& c : cases) {
        columns += std::string(", ") + c.column;
        marks += ", ?";
        values.push_back(c.bound);
        // The null has the type of the bound value and not that of the column, so a date column
        // gets a null string here, just as it gets its date as text.
        nulls.push_back(null(c.bound.type));
    }
    const std::string insert = "INSERT INTO KINDS (" + columns + ") VALUES (" + marks + ")";
    EXPECT_EQ(execute(*connection, insert, values), 1);
    EXPECT_EQ(execute(*connection, insert, nulls), 1);

    // The order puts the row of values (ID 1) first and the row of nulls (ID 2) second, which the
    // indexes below rely on.
    const Result result = query(*connection, "SELECT " + columns + " FROM KINDS ORDER BY ID");
    ASSERT_EQ(result.rows.size(), 2u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].column);
        const Value& expected = cases[i].read;
        // Column 0 is ID, so case i is found at i + 1.
        expectValue(result.rows[0][i + 1], expected);
        // A null read back still reports its column's type: a null from N is a BCD null, although
        // a Float null was sent.
        expectValue(result.rows[1][i + 1], null(expected.type));
    }
}

TEST_F(DriverTest, ParametersConvertToTheColumnsType)
{
    // The bound type differs from the column's, and the value comes back in the column's own type.
    // Text "42" in an INTEGER column reads as the integer 42, and 3 in NUMERIC(9,2) reads as
    // "3.00", with the scale of the column.
    const KindCase cases[] = {
        {"I", text("42"), whole(FieldType::Integer, 42)},
        {"I", number(7.0), whole(FieldType::Integer, 7)},
        {"S", whole(FieldType::Integer, 300), whole(FieldType::SmallInt, 300)},
        {"L", text("-5"), whole(FieldType::LargeInt, -5)},
        {"D", whole(FieldType::LargeInt, 1234567), number(1234567.0)},
        {"V", whole(FieldType::Integer, 7), text("7")},
        {"N", whole(FieldType::Integer, 3), numberAndText(FieldType::BCD, 3.0, "3.00")},
    };
    auto connection = connect(database.path());
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Each case has a row of its own, so the query by ID finds exactly the value just written
        // and the other columns stay null.
        ++id;
        execute(*connection, std::string("INSERT INTO KINDS (ID, ") + c.column + ") VALUES (?, ?)",
                {whole(FieldType::Integer, id), c.bound});
        const Result result = query(*connection, std::string("SELECT ") + c.column + " FROM KINDS WHERE ID = ?",
                                    {whole(FieldType::Integer, id)});
        ASSERT_EQ(result.rows.size(), 1u);
        expectValue(result.rows[0][0], c.read);
    }
}

TEST_F(DriverTest, ExecuteReportsTheRowsAffected)
{
    database.runSql("INSERT INTO KINDS (ID, I) SELECT RDB$RELATION_ID, MOD(RDB$RELATION_ID, 7) "
                    "FROM RDB$RELATIONS WHERE RDB$RELATION_ID < 40;");
    // The cases run in order on the same rows. Copying with ID + 1000 turns IDs below 40 into IDs
    // from 1000 to 1039, and 5000 is still free, so no insert meets an existing key.
    const struct {
        const char* statement;
        std::vector<Value> values;
        // Counts, before the statement runs, the rows it will affect.
        const char* countQuery;
    } cases[] = {
        {"UPDATE KINDS SET D = 1 WHERE I <= ?", {whole(FieldType::Integer, 3)},
         "SELECT COUNT(*) FROM KINDS WHERE I <= 3"},
        {"UPDATE KINDS SET D = 2 WHERE I > ?", {whole(FieldType::Integer, 100)},
         "SELECT COUNT(*) FROM KINDS WHERE I > 100"},
        {"DELETE FROM KINDS WHERE I = ?", {whole(FieldType::Integer, 5)},
         "SELECT COUNT(*) FROM KINDS WHERE I = 5"},
        {"INSERT INTO KINDS (ID, I) SELECT ID + 1000, I FROM KINDS", {}, "SELECT COUNT(*) FROM KINDS"},
        {"INSERT INTO KINDS (ID) VALUES (5000)", {}, "SELECT 1 FROM RDB$DATABASE"},
        {"SELECT * FROM KINDS", {}, "SELECT 0 FROM RDB$DATABASE"},
    };
    auto connection = connect(database.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // Has to be read before the statement runs: after the DELETE, for example, the same count
        // would be 0.
        const int64_t expected = scalar(*connection, c.countQuery);
        EXPECT_EQ(execute(*connection, c.statement, c.values), expected);
    }
}

TEST_F(DriverTest, ColumnsAreDescribed)
{
    // Only strings have a size, the declared length: 20 for VARCHAR(20), 5 for CHAR(5), and 21 for
    // V with one character joined on. Plain columns are writable, also under an alias, while
    // computed expressions are read-only.
    const struct {
        const char* expression;
        const char* name;
        FieldType type;
        int size;
        bool required;
        bool readOnly;
    } cases[] = {
        {"ID", "ID", FieldType::Integer, 0, true, false},
        {"S", "S", FieldType::SmallInt, 0, false, false},
        {"I", "I", FieldType::Integer, 0, false, false},
        {"L", "L", FieldType::LargeInt, 0, false, false},
        {"D", "D", FieldType::Float, 0, false, false},
        {"F", "F", FieldType::Float, 0, false, false},
        {"V AS VEE", "VEE", FieldType::String, 20, false, false},
        {"C", "C", FieldType::String, 5, false, false},
        {"N", "N", FieldType::BCD, 0, false, false},
        {"M", "M", FieldType::Memo, 0, false, false},
        {"BIN", "BIN", FieldType::Blob, 0, false, false},
        {"DT", "DT", FieldType::Date, 0, false, false},
        {"TM", "TM", FieldType::Time, 0, false, false},
        {"TS", "TS", FieldType::TimeStamp, 0, false, false},
        {"B", "B", FieldType::Boolean, 0, false, false},
        {"CAST(0 AS INTEGER) AS ZERO", "ZERO", FieldType::Integer, 0, false, true},
        {"COALESCE(SUM(D), 0) AS TOTAL", "TOTAL", FieldType::Float, 0, false, true},
        {"COUNT(*) AS HOW_MANY", "HOW_MANY", FieldType::LargeInt, 0, true, true},
        {"V || 'x' AS LONGER", "LONGER", FieldType::String, 21, false, true},
    };
    auto connection = connect(database.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // COUNT and COALESCE(SUM) contain a parenthesis and count as aggregates. CAST has one too
        // but works row by row, so it is excluded by name. The others get a condition that is
        // never true, which shows that columns are described even when no row comes back.
        const bool aggregate = std::string(c.expression).find('(') != std::string::npos
            && std::string(c.expression).find("CAST") == std::string::npos;
        const Result result = query(*connection, std::string("SELECT ") + c.expression + " FROM KINDS"
                                                     + (aggregate ? "" : " WHERE 1 = 0"));
        ASSERT_EQ(result.columns.size(), 1u);
        const ColumnInfo& column = result.columns[0];
        EXPECT_EQ(column.name, c.name);
        EXPECT_EQ(column.type, c.type);
        EXPECT_EQ(column.size, c.size);
        EXPECT_EQ(column.readOnly, c.readOnly);
        // Whether a value is required matters only for a column that can be written, so the flag
        // given for COUNT(*) is not compared.
        if (!c.readOnly) {
            EXPECT_EQ(column.required, c.required);
        }
    }
}

TEST_F(DriverTest, QueriesReadEveryRowInOrderWhateverTheRowsetSize)
{
    std::string inserts;
    // Inserted from 25 down to 1, so rows read in the order they were stored would come out
    // reversed and fail the check.
    for (int id = 25; id > 0; --id)
        inserts += "INSERT INTO KINDS (ID) VALUES (" + std::to_string(id) + ");\n";
    database.runSql(inserts);
    auto connection = connect(database.path());
    // With 25 rows, a size of 1 fetches them singly, 3 leaves one row over after eight full sets,
    // 20 leaves five, and 100 is more than there are. Rows lost or repeated at the edge of a set
    // would show in the count or in the order.
    for (int rowsetSize : {1, 3, 20, 100}) {
        SCOPED_TRACE(rowsetSize);
        const Result result = query(*connection, "SELECT ID FROM KINDS ORDER BY ID", {}, rowsetSize);
        ASSERT_EQ(result.rows.size(), 25u);
        for (size_t i = 0; i < result.rows.size(); ++i)
            EXPECT_EQ(result.rows[i][0].integer, static_cast<int64_t>(i + 1));
    }
    EXPECT_TRUE(query(*connection, "SELECT ID FROM KINDS WHERE ID < 0").rows.empty());
}

// Both cursors are open at once and advance in turns. If equal text made them share one statement,
// the second cursor would get row 2 where it expects row 1.
TEST_F(DriverTest, TwoCommandsWithTheSameTextReadIndependently)
{
    database.runSql("INSERT INTO KINDS (ID) VALUES (1); INSERT INTO KINDS (ID) VALUES (2);");
    auto connection = connect(database.path());
    const std::string sql = "SELECT ID FROM KINDS ORDER BY ID";
    std::unique_ptr<ICommand> first, second;
    std::unique_ptr<ICursor> firstCursor, secondCursor;
    ASSERT_EQ(connection->newCommand(first), Success);
    ASSERT_EQ(connection->newCommand(second), Success);
    ASSERT_EQ(first->prepare(sql, 20), Success);
    ASSERT_EQ(first->open(firstCursor), Success);
    ASSERT_EQ(second->prepare(sql, 20), Success);
    ASSERT_EQ(second->open(secondCursor), Success);
    bool atEnd = false;
    for (int64_t id : {1, 2}) {
        ASSERT_EQ(firstCursor->next(atEnd), Success) << firstCursor->lastError();
        ASSERT_FALSE(atEnd);
        EXPECT_EQ(firstCursor->value(0).integer, id);
        ASSERT_EQ(secondCursor->next(atEnd), Success) << secondCursor->lastError();
        ASSERT_FALSE(atEnd);
        EXPECT_EQ(secondCursor->value(0).integer, id);
    }
    ASSERT_EQ(firstCursor->next(atEnd), Success);
    EXPECT_TRUE(atEnd);
    // Past the end there is no current row, and value() gives a null instead of the last row read.
    EXPECT_TRUE(firstCursor->value(0).isNull);
}

TEST_F(DriverTest, PreparedStatementsKeptForReuseDoNotBlockDroppingTheirTable)
{
    auto connection = connect(database.path());
    execute(*connection, "CREATE TABLE SCRATCH (X INTEGER)");
    execute(*connection, "INSERT INTO SCRATCH (X) VALUES (?)", {whole(FieldType::Integer, 1)});
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM SCRATCH"), 1);
    // The same text runs a second time, so that a statement kept from the first run has the chance
    // to be used again before the table is dropped.
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM SCRATCH"), 1);
    execute(*connection, "DROP TABLE SCRATCH");
    std::unique_ptr<ICommand> command;
    ASSERT_EQ(connection->newCommand(command), Success);
    // The text is the one that ran twice above. After the drop it must fail with the server's
    // error, and a kept statement must not be handed out for it.
    EXPECT_EQ(command->prepare("SELECT COUNT(*) FROM SCRATCH", 20), SqlError);
    EXPECT_NE(command->lastError().find("SCRATCH"), std::string::npos) << command->lastError();
}

// One command object goes through all the failures, so each step also shows that the one before
// left it usable.
TEST_F(DriverTest, FailuresCarryTheServersMessage)
{
    database.runSql("INSERT INTO KINDS (ID) VALUES (1);");
    auto connection = connect(database.path());
    std::unique_ptr<ICommand> command;
    ASSERT_EQ(connection->newCommand(command), Success);

    EXPECT_EQ(command->prepare("SELECT * FROM NO_SUCH_TABLE", 20), SqlError);
    EXPECT_NE(command->lastError().find("NO_SUCH_TABLE"), std::string::npos) << command->lastError();

    ASSERT_EQ(command->prepare("INSERT INTO KINDS (ID, I) VALUES (?, ?)", 20), Success);
    EXPECT_EQ(command->parameterCount(), 2);
    int64_t rows = 0;
    // Prepared but never bound: execute refuses before any parameter is sent.
    EXPECT_EQ(command->execute(rows), ParamNotSet);
    // One value for two parameters is refused as a whole. The complete list bound next is
    // accepted.
    EXPECT_EQ(command->bind({whole(FieldType::Integer, 1)}), OutOfRange);
    ASSERT_EQ(command->bind({whole(FieldType::Integer, 1), whole(FieldType::Integer, 9)}), Success);
    // ID 1 is already in the table, so this failure comes from the server and not from the
    // driver's own checks.
    EXPECT_EQ(command->execute(rows), SqlError);
    EXPECT_NE(command->lastError().find("PRIMARY or UNIQUE KEY"), std::string::npos)
        << command->lastError();
    // A statement the server rejects is no sign of a broken attachment, so it must not be taken
    // for a lost connection.
    EXPECT_FALSE(connection->connectionLost());
    // The failed statement's own transaction was rolled back.
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM KINDS WHERE I = 9"), 0);
}

TEST_F(DriverTest, FailuresCarryTheServersCodes)
{
    auto connection = connect(database.path());
    std::unique_ptr<ICommand> command;
    ASSERT_EQ(connection->newCommand(command), Success);
    EXPECT_EQ(command->prepare("SELECT * FROM NO_SUCH_TABLE", 20), SqlError);
    // The client library's numbers, in the server's order.
    const ErrorCodes codes = command->lastErrorCodes();
    EXPECT_EQ(codes.sqlCode, -204);
    EXPECT_EQ(codes.status, (std::vector<int64_t>{335544569, 335544436, 335544580, 335544382, 336397208}))
        << "dynamic SQL error, SQL error code, table unknown, its name, at line and column";

    // A failure of the driver's own has no server codes.
    ASSERT_EQ(command->prepare("SELECT COUNT(*) FROM KINDS WHERE ID = ?", 20), Success);
    int64_t rows = 0;
    // The same command failed in the server before. Its old codes must not linger and be taken for
    // the cause of this failure.
    EXPECT_EQ(command->execute(rows), ParamNotSet);
    EXPECT_TRUE(command->lastErrorCodes().status.empty());
    EXPECT_EQ(command->lastErrorCodes().sqlCode, 0);
}

TEST_F(DriverTest, OneRowCheckTellsNoneOneAndSeveralAndUndoesSeveral)
{
    database.runSql("INSERT INTO KINDS (ID, S) VALUES (1, 1); INSERT INTO KINDS (ID, S) VALUES (2, 2);"
                    "INSERT INTO KINDS (ID, S) VALUES (3, 2);");
    auto connection = connect(database.path());
    auto observer = connect(database.path());
    // The cases share one table and build on each other. Updating S = 1 marks row 1, so the count
    // is 1. S = 3 matches nothing. S = 2 matches rows 2 and 3, and since that update is undone the
    // count stays 1 instead of rising to 3. Deleting S = 1 removes the marked row and gives 0, and
    // the INSERT brings the count back to 1.
    const struct {
        const char* sql;
        int64_t value;
        RowMatch match;
        int64_t changed;  // rows with I = 7 afterwards, seen by another attachment
    } cases[] = {
        {"UPDATE KINDS SET I = 7 WHERE S = ?", 1, RowMatch::One, 1},
        {"UPDATE KINDS SET I = 7 WHERE S = ?", 3, RowMatch::None, 1},
        {"UPDATE KINDS SET I = 7 WHERE S = ?", 2, RowMatch::Several, 1},
        {"DELETE FROM KINDS WHERE S = ?", 2, RowMatch::Several, 1},
        {"DELETE FROM KINDS WHERE S = ?", 1, RowMatch::One, 0},
        // Not an UPDATE or DELETE: counted the long way.
        {"INSERT INTO KINDS (ID, I) VALUES (?, 7)", 4, RowMatch::One, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " " + std::to_string(c.value));
        std::unique_ptr<ICommand> command;
        ASSERT_EQ(connection->newCommand(command), Success);
        ASSERT_EQ(command->prepare(c.sql, 20), Success) << command->lastError();
        ASSERT_EQ(command->bind({whole(FieldType::Integer, c.value)}), Success);
        RowMatch match = RowMatch::None;
        ASSERT_EQ(command->executeOneRow(match), Success) << command->lastError();
        EXPECT_EQ(match, c.match);
        // Read through the other attachment, which sees committed rows only, so a single match
        // must already be committed when the call returns.
        EXPECT_EQ(scalar(*observer, "SELECT COUNT(*) FROM KINDS WHERE I = 7"), c.changed);
        observer->endIdle();
    }
    // Unbound, it fails like execute.
    std::unique_ptr<ICommand> command;
    ASSERT_EQ(connection->newCommand(command), Success);
    ASSERT_EQ(command->prepare("UPDATE KINDS SET I = 8 WHERE ID = ?", 20), Success);
    RowMatch match = RowMatch::One;
    // The missing value is reported as a status. It is not passed off as a statement that matched
    // no row.
    EXPECT_EQ(command->executeOneRow(match), ParamNotSet);
}

// A statement of one row gives it with the call: a selectable block (in the
// explicit transaction, its writes with it), a one-row query; several rows
// are the server's singleton error; a statement without rows is refused.
TEST_F(DriverTest, SingleRowComesBackWithTheCall)
{
    database.runSql("INSERT INTO KINDS (ID, S) VALUES (1, 1); INSERT INTO KINDS (ID, S) VALUES (2, 2);");
    auto connection = connect(database.path());
    auto observer = connect(database.path());
    const struct {
        const char* sql;
        int64_t value;
        Status status;
        int64_t read;     // the row's first column
        int64_t sevens;   // rows with I = 7 seen by another attachment before the commit
    } cases[] = {
        {"EXECUTE BLOCK (X INTEGER = ?) RETURNS (N INTEGER) AS BEGIN "
         "UPDATE KINDS SET I = :X WHERE ID >= 1; N = ROW_COUNT; SUSPEND; END",
         7, Success, 2, 0},
        {"SELECT S FROM KINDS WHERE ID = ?", 2, Success, 2, 2},
        {"SELECT S FROM KINDS WHERE ID >= ?", 1, SqlError, 0, 2},
        {"UPDATE KINDS SET I = ? WHERE ID = 2", 8, InvalidParam, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // An explicit transaction keeps the block's writes from being committed with the call,
        // which makes the counts before and after the commit differ in the first case.
        ASSERT_EQ(connection->beginTransaction(ReadCommitted), Success) << connection->lastError();
        std::unique_ptr<ICommand> command;
        ASSERT_EQ(connection->newCommand(command), Success);
        ASSERT_EQ(command->prepare(c.sql, 20), Success) << command->lastError();
        ASSERT_EQ(command->bind({whole(FieldType::Integer, c.value)}), Success);
        std::vector<Value> row;
        EXPECT_EQ(command->executeSingleRow(row), c.status) << command->lastError();
        if (c.status == Success) {
            ASSERT_EQ(row.size(), 1u);
            EXPECT_EQ(row[0].integer, c.read);
        }
        if (c.status == SqlError) {
            const auto codes = command->lastErrorCodes().status;
            // The server reports a list of codes, so the singleton error is looked for anywhere in
            // it and not at a fixed place.
            EXPECT_NE(std::find(codes.begin(), codes.end(), gds::singletonSelect), codes.end());
        }
        EXPECT_EQ(scalar(*observer, "SELECT COUNT(*) FROM KINDS WHERE I = 7"), c.sevens);
        observer->endIdle();
        // The commit must work after the failing cases too: a failed statement does not end the
        // explicit transaction.
        ASSERT_EQ(connection->commit(), Success) << connection->lastError();
        EXPECT_EQ(scalar(*observer, "SELECT COUNT(*) FROM KINDS WHERE I = 7"), 2);
        observer->endIdle();
    }
}

// DriverTest brings the database and the second base brings the isolation level. The parameter
// interface is added separately because DriverTest derives from the plain test class.
class ExplicitTransactionTest : public DriverTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExplicitTransactionTest, CarriesCommandsUntilCommitOrRollback)
{
    auto connection = connect(database.path());
    auto other = connect(database.path());
    const std::string count = "SELECT COUNT(*) FROM KINDS";
    const std::string insert = "INSERT INTO KINDS (ID) VALUES (?)";

    ASSERT_EQ(connection->beginTransaction(GetParam()), Success) << connection->lastError();
    // The refused second begin leaves the first transaction running, and the insert that follows
    // still belongs to it.
    EXPECT_EQ(connection->beginTransaction(GetParam()), LocalTransactionActive);
    execute(*connection, insert, {whole(FieldType::Integer, 1)});
    EXPECT_EQ(scalar(*connection, count), 1);
    // The connection sees its own row at once, while the other attachment sees none until the
    // commit, whichever isolation level the writer uses.
    EXPECT_EQ(scalar(*other, count), 0);
    ASSERT_EQ(connection->rollback(), Success) << connection->lastError();
    // The rollback took the row away for the writer as well. The next transaction on the same
    // connection starts afresh.
    EXPECT_EQ(scalar(*connection, count), 0);
    EXPECT_EQ(scalar(*other, count), 0);

    ASSERT_EQ(connection->beginTransaction(GetParam()), Success);
    execute(*connection, insert, {whole(FieldType::Integer, 2)});
    ASSERT_EQ(connection->commit(), Success) << connection->lastError();
    EXPECT_EQ(scalar(*other, count), 1);
    // The first commit ended the transaction, so neither a second commit nor a rollback has
    // anything left to act on.
    EXPECT_EQ(connection->commit(), InvalidTransactionId);
    EXPECT_EQ(connection->rollback(), InvalidTransactionId);
}

INSTANTIATE_TEST_SUITE_P(Isolations, ExplicitTransactionTest,
                         ::testing::Values(ReadCommitted, RepeatableRead, DirtyRead));

TEST_F(DriverTest, NoReadWriteTransactionStaysOpenBetweenCommands)
{
    database.runSql("INSERT INTO KINDS (ID) VALUES (1); INSERT INTO KINDS (ID) VALUES (2);");
    auto connection = connect(database.path());
    auto observer = connect(database.path());
    // Picks out this connection's transactions when the observer looks for open ones, so the
    // observer's own are not counted.
    const int64_t id = attachmentId(*connection);

    // A statement outside a transaction is committed as it returns, in the
    // auto-commit transaction, which the program ends whenever it goes idle.
    execute(*connection, "UPDATE KINDS SET I = 1");
    EXPECT_EQ(scalar(*observer, "SELECT COUNT(*) FROM KINDS WHERE I = 1"), 2);
    // The commit is already visible above. Going idle is what the check for open read-write
    // transactions waits for.
    ASSERT_EQ(connection->endIdle(), Success);
    EXPECT_EQ(readWriteTransactions(*observer, id), 0);

    // A failed statement leaves nothing of its own, the earlier work stays.
    execute(*connection, "UPDATE KINDS SET I = 2 WHERE ID = 1");
    EXPECT_THROW(execute(*connection, "INSERT INTO KINDS (ID) VALUES (1)"), std::runtime_error);
    EXPECT_EQ(scalar(*observer, "SELECT COUNT(*) FROM KINDS"), 2);
    EXPECT_EQ(scalar(*observer, "SELECT I FROM KINDS WHERE ID = 1"), 2);
    ASSERT_EQ(connection->endIdle(), Success);
    EXPECT_EQ(readWriteTransactions(*observer, id), 0);
    // Going idle twice, or with nothing run, is harmless.
    EXPECT_EQ(connection->endIdle(), Success);

    // A query left open reads in the read-only transaction, which outlives
    // the program going idle while the cursor reads on, and ends with it.
    std::unique_ptr<ICommand> command;
    std::unique_ptr<ICursor> cursor;
    ASSERT_EQ(connection->newCommand(command), Success);
    ASSERT_EQ(command->prepare("SELECT ID FROM KINDS", 20), Success);
    ASSERT_EQ(command->open(cursor), Success);
    bool atEnd = true;
    // Only one of the two rows is read, so the cursor is still in use when the transactions are
    // counted.
    ASSERT_EQ(cursor->next(atEnd), Success);
    ASSERT_FALSE(atEnd);
    EXPECT_EQ(readWriteTransactions(*observer, id), 0);
    EXPECT_EQ(readOnlyTransactions(*observer, id), 1);
    ASSERT_EQ(connection->endIdle(), Success);
    EXPECT_EQ(readOnlyTransactions(*observer, id), 1);
    ASSERT_EQ(cursor->next(atEnd), Success);
    EXPECT_FALSE(atEnd) << "the second row, read after going idle";
    // Releasing the cursor is what ends the read-only transaction, with no further call to
    // endIdle.
    cursor.reset();
    EXPECT_EQ(readOnlyTransactions(*observer, id), 0);

    // The check does see a read-write transaction when there is one.
    ASSERT_EQ(connection->beginTransaction(ReadCommitted), Success);
    EXPECT_EQ(readWriteTransactions(*observer, id), 1);
    ASSERT_EQ(connection->commit(), Success);
    EXPECT_EQ(readWriteTransactions(*observer, id), 0);
}

TEST_F(DriverTest, CommitRetainKeepsTheCursorsOfTheCommittedTransaction)
{
    database.runSql("INSERT INTO KINDS (ID) VALUES (1); INSERT INTO KINDS (ID) VALUES (2); "
                    "INSERT INTO KINDS (ID) VALUES (3);");
    // The option is given when connecting, so each pass opens a connection of its own.
    for (bool retain : {true, false}) {
        SCOPED_TRACE(retain);
        auto connection = connect(database.path(), {{Option::CommitRetain, retain ? "True" : "False"}});
        auto observer = connect(database.path());
        const int64_t id = attachmentId(*connection);
        std::unique_ptr<ICommand> command;
        std::unique_ptr<ICursor> cursor;
        ASSERT_EQ(connection->beginTransaction(ReadCommitted), Success);
        ASSERT_EQ(connection->newCommand(command), Success);
        ASSERT_EQ(command->prepare("SELECT ID FROM KINDS ORDER BY ID", 20), Success);
        ASSERT_EQ(command->open(cursor), Success);
        bool atEnd = true;
        ASSERT_EQ(cursor->next(atEnd), Success);
        // Commits with one of the three rows read, so two are still to come from the open cursor.
        ASSERT_EQ(connection->commit(), Success) << connection->lastError();
        if (retain) {
            int64_t rest = 0;
            // The loop also stops when next fails, so atEnd is checked afterwards to tell the real
            // end from an error.
            while (cursor->next(atEnd) == Success && !atEnd)
                rest += cursor->value(0).integer;
            EXPECT_TRUE(atEnd);
            EXPECT_EQ(rest, 2 + 3);
        } else {
            // Without CommitRetain the commit ends the cursor along with its transaction, and the
            // next read must report a failure instead of looking like the end of the rows.
            EXPECT_NE(cursor->next(atEnd), Success);
        }
        // The cursor has to go first: the check is that no read-write transaction is left once
        // nothing reads any more, in either mode.
        cursor.reset();
        EXPECT_EQ(readWriteTransactions(*observer, id), 0);
    }
}

} // namespace
} // namespace tallyfix::drivertest
