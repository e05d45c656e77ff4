// The real tallyfix-batch program on fresh embedded databases: its figures,
// its preview and audit, all or nothing per item, --keep-going, bad
// arguments and settings, hostile keys.

#include "BatchSupport.h"

#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace tallyfix::test {
namespace {

// A fresh database with the batch data, and its settings files (embedded).
class BatchTest : public testing::Test {
protected:
    void open(int generatedSuppliers = 3, int billsPerSupplier = 20, int negativeBills = 12)
    {
        database = std::make_unique<TestDatabase>(batchTestData(generatedSuppliers, billsPerSupplier, negativeBills));
        TestDatabase::writeSettings(database->folder(), database->path());
    }
    const std::string& folder() const { return database->folder(); }
    std::string file(const char* name) const { return folder() + "/" + name; }
    BatchResult batch(const std::vector<std::string>& arguments) { return runBatch(folder(), arguments); }
    Cells cells() { return readCells(folder()); }

    std::unique_ptr<TestDatabase> database;
};

// ---- Arguments ----

struct BadArguments {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

class BadArgumentsTest : public BatchTest, public testing::WithParamInterface<BadArguments> {};

TEST_P(BadArgumentsTest, EndWithExitCodeTwoAMessageAndNothingWritten)
{
    open(0, 0, 0);
    const Cells before = cells();
    const BatchResult result = batch(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(contains(result.output, GetParam().message)) << result.output;
    EXPECT_EQ(cells(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArgumentsTest,
    testing::Values(BadArguments{"NoCommand", {"--dry-run"}, "no command given"},
                    BadArguments{"UnknownCommand", {"suppliers", "A001"}, "unknown command 'suppliers'"},
                    BadArguments{"UnknownOption", {"auto", "--dryrun"}, "unknown option '--dryrun'"},
                    BadArguments{"SupplierWithoutCodes", {"supplier"}, "needs at least one supplier code"},
                    BadArguments{"AllAndCodes", {"supplier", "--all", "A001"}, "not both"},
                    BadArguments{"AutoWithKeys", {"auto", "I2024020002"}, "takes no arguments"},
                    BadArguments{"AutoWithAll", {"auto", "--all"}, "does not take --all"},
                    BadArguments{"EmptyKey", {"bill", ""}, "an empty receiving bill number"},
                    BadArguments{"LockTimeoutNotANumber", {"auto", "--lock-timeout", "soon"}, "--lock-timeout"},
                    BadArguments{"LockTimeoutZero", {"auto", "--lock-timeout", "0"}, "from 1 to"},
                    BadArguments{"ReportWithoutFile", {"auto", "--report"}, "--report needs a value"},
                    BadArguments{"ReportUnwritable", {"auto", "--report", "/nonexistent/folder/r.csv"},
                                 "cannot create the report file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchHelp, PrintsTheUsageAndEndsWithZero)
{
    const std::string folder = makeTempFolder("batch-help");
    const BatchResult result = runBatch(folder, {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* line : {"tallyfix-batch supplier CODE...", "tallyfix-batch bill NUMBER...", "tallyfix-batch auto",
                             "--dry-run", "--report FILE.csv", "--keep-going", "--per-statement", "--settings DIR",
                             "--lock-timeout SECONDS", "tallyfix-batch journal [RUN]",
                             "tallyfix-batch undo RUN|last", "tallyfix-batch resume [RUN]"})
        EXPECT_TRUE(contains(result.output, line)) << line << "\n" << result.output;
    // Every command's description starts in the same column.
    std::istringstream lines(result.output);
    std::set<size_t> columns;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  tallyfix-batch ", 0) == 0) {
            const size_t gap = line.find("   ");
            ASSERT_NE(gap, std::string::npos) << line;
            columns.insert(line.find_first_not_of(' ', gap));
        }
    }
    EXPECT_EQ(columns.size(), 1u) << result.output;
}

// ---- Settings ----

// The message the connection itself raises for these settings: the one the
// window's start-up shows.
std::string connectionError(const std::string& folder)
{
    TSQLConnection connection("SQLConnection1", folder);
    connection.ConnectionName = "Vantrel";
    try {
        connection.setConnected(true);
    } catch (const Exception& error) {
        return error.message();
    }
    return {};
}

TEST_F(BatchTest, BadSettingsEndWithExitCodeTwoTheConnectionsOwnWordsAndNoPassword)
{
    open(0, 0, 0);
    const std::string secret = "Not-The-Password-42";
    struct Case {
        const char* name;
        std::string database;
        std::string extra;
    };
    const Case cases[] = {
        {"MissingDatabase", folder() + "/missing.fdb", {}},
        {"NoDriversFile", database->path(), {}},
        {"BadPort", "127.0.0.1/0:" + database->path(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = makeTempFolder("batch-settings");
        TestDatabase::writeSettings(settings, c.database, c.extra);
        // The password a run must never show, wherever it stands in the file.
        std::string text = readTextFile(settings + "/dbxconnections.ini");
        const size_t value = text.find("Password=") + 9;
        text.replace(value, text.find('\n', value) - value, secret);
        writeTextFile(settings + "/dbxconnections.ini", text);
        if (std::string(c.name) == "NoDriversFile")
            std::remove((settings + "/dbxdrivers.ini").c_str());
        const std::string expected = connectionError(settings);
        ASSERT_FALSE(expected.empty());
        const BatchResult result = runBatch(settings, {"auto", "--report", settings + "/r.csv"});
        EXPECT_EQ(result.exitCode, 2) << result.output;
        // The connection's message after the program's name, without the kind of error.
        EXPECT_TRUE(contains(result.output, "tallyfix-batch: " + expected))
            << result.output << "\nexpected: " << expected;
        EXPECT_FALSE(contains(result.output, secret));
        EXPECT_FALSE(contains(readTextFile(settings + "/r.csv"), secret));
    }
    const std::string empty = makeTempFolder("batch-nosettings");
    const std::string expected = connectionError(empty);
    const BatchResult result = runBatch(empty, {"auto"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(contains(result.output, expected)) << result.output << "\nexpected: " << expected;
}

// Which options each command takes: a command line it takes is parsed and
// goes on to the connection (no settings here, so the connection's own
// message); one it refuses ends with the parser's message and the usage.
TEST(BatchOptions, EachCommandTakesItsOptionsAndRefusesTheOthers)
{
    const std::string folder = makeTempFolder("batch-options");
    const std::string connection = "tallyfix-batch: " + connectionError(folder);
    const std::vector<std::vector<std::string>> options{
        {"--dry-run"},    {"--report", folder + "/r.csv"}, {"--keep-going"},          {"--per-statement"},
        {"--all"},        {"--lock-timeout", "5"},         {"--settings", folder},
    };
    constexpr const char* ok = nullptr;
    struct Row {
        std::vector<std::string> command;
        std::array<const char*, 7> refusals;  // per option above: its message, or ok
    };
    const Row rows[] = {
        {{"supplier", "A001"}, {ok, ok, ok, ok, "give either --all or supplier codes, not both", ok, ok}},
        {{"supplier", "--all"}, {ok, ok, ok, ok, ok, ok, ok}},
        {{"bill", "I1"}, {ok, ok, ok, ok, "give either --all or receiving bill numbers, not both", ok, ok}},
        {{"bill", "--all"}, {ok, ok, ok, ok, ok, ok, ok}},
        {{"auto"}, {ok, ok, ok, ok, "'auto' does not take --all", ok, ok}},
        {{"journal"},
         {"'journal' does not take --dry-run", "--report needs a run: tallyfix-batch journal RUN --report FILE.csv",
          "'journal' does not take --keep-going", "'journal' does not take --per-statement",
          "'journal' does not take --all", ok, ok}},
        {{"journal", "1"},
         {"'journal' does not take --dry-run", ok, "'journal' does not take --keep-going",
          "'journal' does not take --per-statement", "'journal' does not take --all", ok, ok}},
        {{"undo", "1"},
         {ok, "'undo' does not take --report", "'undo' does not take --keep-going",
          "'undo' does not take --per-statement", "'undo' does not take --all", ok, ok}},
        {{"undo", "last"},
         {ok, "'undo' does not take --report", "'undo' does not take --keep-going",
          "'undo' does not take --per-statement", "'undo' does not take --all", ok, ok}},
        {{"resume"},
         {"'resume' does not take --dry-run", "'resume' does not take --report", ok, ok,
          "'resume' does not take --all", ok, ok}},
        {{"resume", "1"},
         {"'resume' does not take --dry-run", "'resume' does not take --report", ok, ok,
          "'resume' does not take --all", ok, ok}},
    };
    for (const Row& row : rows) {
        for (size_t i = 0; i < options.size(); ++i) {
            std::vector<std::string> arguments = row.command;
            arguments.insert(arguments.end(), options[i].begin(), options[i].end());
            SCOPED_TRACE(testing::PrintToString(arguments));
            const BatchResult result = runBatch(folder, arguments);
            EXPECT_EQ(result.exitCode, 2) << result.output;
            if (row.refusals[i]) {
                EXPECT_TRUE(contains(result.output, "tallyfix-batch: " + std::string(row.refusals[i]) + "\n\nUsage:"))
                    << result.output;
            } else {
                EXPECT_TRUE(contains(result.output, connection)) << result.output;
                EXPECT_FALSE(contains(result.output, "Usage:")) << result.output;
            }
        }
        // --help beside whatever else: the usage, and nothing runs.
        std::vector<std::string> help = row.command;
        help.insert(help.end(), {"--keep-going", "--all", "--help"});
        const BatchResult result = runBatch(folder, help);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.starts_with("Usage:\n")) << result.output;
    }
}

// --settings names where the settings files are, not where the program is:
// a driver library named without a folder (as the build writes it) is still
// the one beside the program, while one named by its path stays that one.
TEST_F(BatchTest, TheDriverLibraryIsFoundBesideTheProgramWhateverTheSettingsFolder)
{
    open(0, 0, 0);
    const std::string drivers = "\nGetDriverFunc=getSQLDriverINTERBASE\nVendorLib=libfbclient.so.2\n";
    struct Case {
        std::string libraryName;
        int exitCode;
    };
    const Case cases[] = {
        {"libdbxfb.so", 0},
        {file("libdbxfb.so"), 2},  // by its path: the settings folder, which holds none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryName);
        writeTextFile(file("dbxdrivers.ini"), "[Interbase]\nLibraryName=" + c.libraryName + drivers);
        const BatchResult result = batch({"bill", "I2024020002"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.exitCode == 2) {
            EXPECT_TRUE(contains(result.output, "tallyfix-batch: Unable to Load " + c.libraryName))
                << result.output;
        }
    }
}

// ---- Preview and report ----

// The preview lists exactly the cells the run then changes: for each
// command, a dry run changes nothing, its planned cells are what the real
// run writes and what the database then holds differently.
TEST_F(BatchTest, ADryRunChangesNothingAndListsExactlyTheCellsTheRunChanges)
{
    struct Case {
        std::vector<std::string> command;
        int exitCode;  // the demo's failing items: 1
    };
    const Case cases[] = {
        {{"auto"}, 0},
        {{"supplier", "--all"}, 1},
        {{"bill", "--all"}, 1},
        {{"supplier", "A001", "B010", "S0000001", "BIG"}, 1},
        {{"bill", "I2024020002", "I2024030031", "I000000003"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front() + " " + c.command.back());
        open();
        const Cells before = cells();
        std::vector<std::string> dry = c.command;
        dry.insert(dry.end(), {"--dry-run", "--report", file("planned.csv")});
        const BatchResult preview = batch(dry);
        EXPECT_EQ(cells(), before) << "a dry run wrote";
        EXPECT_EQ(preview.exitCode, c.exitCode) << preview.output;
        std::vector<std::string> real = c.command;
        real.insert(real.end(), {"--keep-going", "--report", file("written.csv")});
        const BatchResult run = batch(real);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;

        const Cells planned = reportCells(readReport(file("planned.csv")), "planned");
        EXPECT_FALSE(planned.empty());
        EXPECT_EQ(changedCells(before, cells()), planned);
        EXPECT_EQ(reportCells(readReport(file("written.csv")), "written"), planned);
        // The counts line names as many values as the report plans; no
        // progress line reaches a file.
        ASSERT_LT(planned.size(), 1000u);
        EXPECT_TRUE(contains(preview.output, c.command.front() + ": would change " + std::to_string(planned.size())
                                                 + " values in "))
            << preview.output;
        EXPECT_FALSE(contains(preview.output, "items/s")) << preview.output;
        // Each changed cell shows in the preview on standard output.
        for (const auto& [cell, value] : planned) {
            const std::string column = cell.substr(cell.rfind(' ') + 1);
            EXPECT_TRUE(contains(preview.output, column + ": ")) << cell;
        }
    }
}

// The default apply groups an item's statements into blocks; it stores
// what the window's statement-by-statement apply stores, cell for cell:
// suppliers of 300 bills (several full blocks and a last, smaller one),
// a supplier and a receiving bill keyed in Big5 bytes, a bill with more
// payment lines than one block holds, and the failing demo items.
TEST_F(BatchTest, TheGroupedApplyStoresWhatThePerStatementApplyStores)
{
    const std::string data = batchTestData(2, 300, 30) + big5Data();
    const std::vector<std::vector<std::string>> commands{
        {"supplier", "--all", "--keep-going"},
        {"bill", "--all", "--keep-going"},
        {"auto"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front() + " " + command.back());
        std::map<bool, Cells> changed;
        std::map<bool, Cells> after;
        for (const bool perStatement : {false, true}) {
            TestDatabase database(data);
            TestDatabase::writeSettings(database.folder(), database.path());
            const Cells before = readCells(database.folder());
            std::vector<std::string> arguments = command;
            if (perStatement)
                arguments.push_back("--per-statement");
            const BatchResult result = runBatch(database.folder(), arguments);
            EXPECT_EQ(result.exitCode, command.front() == "auto" ? 0 : 1) << result.output;
            after[perStatement] = readCells(database.folder());
            changed[perStatement] = changedCells(before, after[perStatement]);
        }
        // Statement by statement, BIG's first bill stays stored before its
        // error; all or nothing leaves the supplier untouched.
        Cells perStatementOnly = changedCells(after[false], after[true]);
        if (command.front() == "supplier") {
            EXPECT_EQ(perStatementOnly.erase("PAY_MASTER PBIG1 PRE_PAY")
                          + perStatementOnly.erase("PAY_MASTER PBIG1 OVER_PAY"),
                      2u);
        }
        EXPECT_EQ(perStatementOnly, Cells{});
        EXPECT_EQ(changedCells(after[true], after[false]).size(), command.front() == "supplier" ? 2u : 0u);
        // The Big5 items and the 300-bill suppliers are among the cells changed.
        const auto changes = [&](const std::string& part) {
            return std::count_if(changed[false].begin(), changed[false].end(),
                                 [&](const auto& cell) { return contains(cell.first, part); });
        };
        EXPECT_GT(changed[false].size(), 20u);
        if (command.front() == "supplier") {
            EXPECT_GE(changes("PAY_MASTER PS000000100002"), 1);
            EXPECT_GE(changes("PAY_MASTER P\xB0\xEA" "106"), 1);
            EXPECT_EQ(changes("PROVIDER " + big5Supplier + " ADVPAY"), 1);
        } else {
            EXPECT_EQ(changes("PAY_SUB P\xB0\xEA" "1039/39 "), 2);
            EXPECT_EQ(changes("INSTORAGE_MASTER " + big5Bill + " SURPLUS"), 1);
        }
    }
}

// The audit computes from one read pass what the per-item plans compute, to
// the bit, failures included (the null amounts, the 32-bit overflow).
TEST_F(BatchTest, TheAuditGivesTheFiguresOfThePerItemPlans)
{
    open(4, 40, 30);
    struct Case {
        const char* command;
        const char* keys;
    };
    for (const Case c : {Case{"supplier", "SELECT PROVIDER_ID FROM PROVIDER ORDER BY PROVIDER_ID"},
                         Case{"bill", "SELECT DISTINCT TRAN_BILLID FROM PAY_SUB WHERE TRAN_BILLID IS NOT NULL "
                                      "ORDER BY TRAN_BILLID"}}) {
        SCOPED_TRACE(c.command);
        const BatchResult audit = batch({c.command, "--all", "--dry-run", "--report", file("audit.csv")});
        std::vector<std::string> perItem{c.command, "--dry-run", "--keep-going", "--report", file("items.csv")};
        const std::vector<std::string> keys = queryColumn(folder(), c.keys);
        ASSERT_GT(keys.size(), 10u);
        perItem.insert(perItem.end(), keys.begin(), keys.end());
        const BatchResult items = batch(perItem);
        EXPECT_EQ(audit.exitCode, 1) << audit.output;
        EXPECT_EQ(items.exitCode, 1) << items.output;
        const auto auditRows = readReport(file("audit.csv"));
        EXPECT_GT(auditRows.size(), keys.size());
        EXPECT_EQ(auditRows, readReport(file("items.csv")));
    }
}

TEST_F(BatchTest, TheReportIsRfc4180WithShortestDoublesAndTheDatasBytes)
{
    open(0, 0, 0);
    // A supplier code with a comma, a quote and bytes of Big5 (stored as
    // bytes: the database's character set is NONE).
    database->runSql("INSERT INTO PROVIDER VALUES ('" + std::string("Q,\"\xA4\xA4") + "', 'q', 0.1, 7);\n"
                     "INSERT INTO PAY_MASTER VALUES ('PQ1', 'Q,\"\xA4\xA4', 'J', 0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n");
    const BatchResult result = runBatch(folder(), {"supplier", "--all", "--dry-run", "--keep-going",
                                                   "--report", file("r.csv")});
    EXPECT_EQ(result.exitCode, 1) << result.output;  // E040
    const std::string text = readTextFile(file("r.csv"));
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "item kind,item key,table,row key,column,value before,value after,outcome");
    EXPECT_TRUE(contains(text, "supplier,\"Q,\"\"\xA4\xA4\",PAY_MASTER,PQ1,PRE_PAY,0,0.1,planned\r\n")) << text;
    // 0.1 + 0.2 - 0 as the value rules compute it, written shortest.
    EXPECT_TRUE(contains(text, "supplier,\"Q,\"\"\xA4\xA4\",PAY_MASTER,PQ1,OVER_PAY,0,0.2,planned\r\n")) << text;
    EXPECT_TRUE(contains(text, "supplier,\"Q,\"\"\xA4\xA4\",PROVIDER,\"Q,\"\"\xA4\xA4\",ADVPAY,7,0.2,planned\r\n"))
        << text;
    EXPECT_TRUE(contains(text, "supplier,E040,,,,,,failed: Could not convert variant of type (Null) into type (Double)\r\n"))
        << text;
}

// On a terminal (a pseudo-terminal made by script(1)) standard error carries
// the progress line, item i of n with the rate, drawn at least for the last
// item and erased before the summary.
TEST_F(BatchTest, OnATerminalAProgressLineShowsItemOfTotal)
{
    open(2, 10, 40);
    const size_t bills =
        queryColumn(folder(), "SELECT DISTINCT TRAN_BILLID FROM PAY_SUB WHERE TRAN_BILLID IS NOT NULL").size();
    const std::string command = batchProgram() + " --settings '" + folder() + "' bill --all --dry-run";
    // The default journal goes into the test's folder, never the account's own.
    const int exitCode = runProcess({"script", "-qec", command, "/dev/null"}, file("terminal.log"),
                                    {"XDG_DATA_HOME=" + file("data")});
    const std::string output = readTextFile(file("terminal.log"));
    EXPECT_EQ(exitCode, 1) << output;  // the demo's bill with a null amount
    const std::string last = "item " + std::to_string(bills) + " of " + std::to_string(bills) + ", ";
    EXPECT_TRUE(contains(output, "\r" + last)) << output;
    EXPECT_TRUE(contains(output, " items/s")) << output;
    EXPECT_LT(output.find(last), output.find("bill: would change")) << output;
}

// ---- Failures ----

TEST_F(BatchTest, KeepGoingListsABillWithANullAmountAndDoesTheOthers)
{
    struct Case {
        bool keepGoing;
        bool lastDone;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.keepGoing ? "--keep-going" : "stops");
        open(0, 0, 0);
        std::vector<std::string> arguments{"bill", "I2024020002", "I2024030031", "I2024030004"};
        if (c.keepGoing)
            arguments.push_back("--keep-going");
        const Cells before = cells();
        const BatchResult result = batch(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "failed: bill I2024030031: Could not convert variant of type (Null)"))
            << result.output;
        const Cells changed = changedCells(before, cells());
        EXPECT_EQ(changed.count("INSTORAGE_MASTER I2024020002 SURPLUS"), 1u);
        EXPECT_EQ(changed.count("INSTORAGE_MASTER I2024030004 SURPLUS"), c.lastDone ? 1u : 0u);
        for (const auto& [cell, value] : changed)
            EXPECT_FALSE(contains(cell, "I2024030031") || contains(cell, "P2024030030")) << cell;
    }
}

// A supplier whose running prepayment leaves 32 bits at its second bill:
// all or nothing leaves it untouched; --per-statement stores the first bill
// before the error, as the window does.
TEST_F(BatchTest, AFailingSupplierIsRolledBackWholeUnlessPerStatement)
{
    for (const bool perStatement : {false, true}) {
        SCOPED_TRACE(perStatement ? "--per-statement" : "all or nothing");
        open(0, 0, 0);
        const Cells before = cells();
        std::vector<std::string> arguments{"supplier", "BIG", "--report", file("r.csv")};
        if (perStatement)
            arguments.push_back("--per-statement");
        const BatchResult result = batch(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        const Cells changed = changedCells(before, cells());
        const auto rows = readReport(file("r.csv"));
        if (perStatement) {
            EXPECT_EQ(changed, (Cells{{"PAY_MASTER PBIG1 PRE_PAY", "2147483000"}, {"PAY_MASTER PBIG1 OVER_PAY", "100"}}));
            EXPECT_EQ(reportCells(rows, "written"), changed);
        } else {
            EXPECT_TRUE(changed.empty());
            EXPECT_TRUE(reportCells(rows, "written").empty());
        }
        ASSERT_FALSE(rows.empty());
        EXPECT_TRUE(contains(rows.back()[7], "failed: ")) << rows.back()[7];
    }
}

// ---- Hostile keys ----

TEST_F(BatchTest, HostileKeysAreBoundOrRefusedAndWriteNothing)
{
    open(0, 0, 0);
    const Cells before = cells();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"TenThousandCharacters", {"supplier", std::string(10000, 'A')}, 1, "string right truncation"},
        {"InvalidBytes", {"supplier", "A0\xFF\xFE"}, 2, "'A0\\xFF\\xFE' is not a valid UTF-8 text"},
        {"SqlText", {"bill", "X' OR '1'='1"}, 1, "no receiving bill X' OR '1'='1"},
        {"SqlTextSupplier", {"supplier", "A001'; DELETE FROM PAY_MASTER; --"}, 1, "string right truncation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchResult result = runBatch(folder(), c.arguments, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        EXPECT_EQ(cells(), before);
    }
}

// ---- Transactions ----

// A dry run opens no read-write transaction: it runs on a read-only
// database, where starting one fails, and the real run does not.
TEST_F(BatchTest, ADryRunOpensNoReadWriteTransaction)
{
    open(2, 10, 5);
    const std::string lockFolder = isqlLockFolder();
    std::vector<std::string> environment;
    if (!lockFolder.empty())
        environment.push_back("FIREBIRD_LOCK=" + lockFolder);
    ASSERT_EQ(runProcess({"gfix", "-mode", "read_only", "-user", "SYSDBA", "-password", testPassword(),
                          database->path()},
                         file("gfix.log"), environment),
              0)
        << readTextFile(file("gfix.log"));
    struct Case {
        std::vector<std::string> command;
        int exitCode;  // 1: the demo's failing items
    };
    const Case cases[] = {{{"auto"}, 0}, {{"supplier", "--all"}, 1}, {{"bill", "--all"}, 1}, {{"supplier", "A001"}, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> dry = c.command;
        dry.push_back("--dry-run");
        const BatchResult result = batch(dry);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_FALSE(contains(result.output, "read-only database")) << result.output;
    }
    const BatchResult real = batch({"supplier", "A001"});
    EXPECT_EQ(real.exitCode, 1);
    EXPECT_TRUE(contains(real.output, "attempted update on read-only database")) << real.output;
}

} // namespace
} // namespace tallyfix::test
