// tallyfix-batch "auto" killed (SIGKILL) part-way through the loopback test
// server, as one table of cases: all or nothing or --per-statement, among the
// bills or among the suppliers, with or without the change journal. The
// moment is exact: the run is killed while the write of one item waits for
// rows another user holds, so every item before it is done and none from it
// on. Afterwards every item is wholly recalculated or untouched; with the
// journal, the killed run settled agrees with the database and "resume"
// leaves the tables of a run never interrupted.

#include "BatchSupport.h"
#include "JournalChecks.h"

#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "journal/Journal.h"
#include "support/Process.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace tallyfix::test {
namespace {

constexpr int kSuppliers = 30;
constexpr int kBills = 400;

enum class Phase { Bills, Suppliers };

struct KillCase {
    const char* name;
    bool perStatement;  // --per-statement (else all or nothing)
    Phase phase;
    // The item held: the `at`-th (from 0) generated item of the phase "auto"
    // lists.
    int at;
    bool journal;  // a Journal= file (else Journal=Off)
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

const KillCase kCases[] = {
    {"FirstBills", false, Phase::Bills, 1, true},
    {"AmongTheBills", false, Phase::Bills, kBills / 2, true},
    {"AmongTheSuppliers", false, Phase::Suppliers, 2, true},
    {"PerStatementAmongTheBills", true, Phase::Bills, 40, true},
    {"PerStatementAmongTheSuppliers", true, Phase::Suppliers, 2, true},
    {"AmongTheSuppliersWithoutJournal", false, Phase::Suppliers, 5, false},
};

std::vector<std::string> generatedKeys(const char* format, int count)
{
    std::vector<std::string> keys;
    for (int n = 0; n < count; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, format, n);
        keys.push_back(key);
    }
    return keys;
}

CellValues writableCellsOf(const std::string& settingsFolder)
{
    auto connection = connectionTo(settingsFolder);
    connection->setConnected(true);
    CellValues cells = writableCells(*connection);
    connection->setConnected(false);
    return cells;
}

// Each item's cells in `reference` (a whole run) are all as `before` or all
// as `reference` in `killed`; returns how many items were done.
size_t checkWholeItems(const Cells& before, const Cells& reference, const Cells& killed,
                       const std::vector<std::string>& items)
{
    const Cells changed = changedCells(before, reference);
    size_t done = 0;
    for (const std::string& item : items) {
        size_t asBefore = 0;
        size_t asReference = 0;
        size_t cells = 0;
        for (const auto& [cell, value] : changed) {
            if (!contains(cell, item))
                continue;
            ++cells;
            asReference += killed.at(cell) == value;
            asBefore += killed.at(cell) == before.at(cell);
        }
        EXPECT_GT(cells, 0u) << item;
        EXPECT_TRUE(asBefore == cells || asReference == cells)
            << item << ": " << asReference << " of " << cells << " cells recalculated";
        done += asReference == cells;
    }
    return done;
}

// The generated keys of one phase in the order "auto" takes them: the
// negative bills as the server gives them, then their suppliers, each at its
// first listing.
std::vector<std::string> listed(const std::string& settingsFolder, Phase phase)
{
    const char* column = phase == Phase::Bills ? "MASTERBILLID" : "PROVIDER_ID";
    const char* generated = phase == Phase::Bills ? "I0" : "S0";
    std::vector<std::string> keys;
    for (const std::string& key :
         queryColumn(settingsFolder, std::string("SELECT ") + column + " FROM INSTORAGE_MASTER WHERE SURPLUS < 0"))
        if (key.starts_with(generated) && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    return keys;
}

// Another user's open transaction holding every row the item `key` writes.
class HeldItem {
public:
    HeldItem(const std::string& settingsFolder, Phase phase, const std::string& key)
        : m_holder(connectionTo(settingsFolder))
    {
        const std::vector<std::string> statements =
            phase == Phase::Bills
                ? std::vector<std::string>{"UPDATE PAY_SUB SET REMARK = REMARK WHERE TRAN_BILLID = '" + key + "'",
                                           "UPDATE INSTORAGE_MASTER SET SURPLUS = SURPLUS WHERE MASTERBILLID = '"
                                               + key + "'"}
                : std::vector<std::string>{"UPDATE PAY_MASTER SET PROJ_ID = PROJ_ID WHERE PROVIDER_ID = '" + key + "'",
                                           "UPDATE PROVIDER SET ADVPAY = ADVPAY WHERE PROVIDER_ID = '" + key + "'"};
        m_holder->OpenTransaction(0);
        for (const std::string& statement : statements) {
            TSQLQuery hold("Hold", m_holder.get());
            hold.SQL.Add(statement);
            hold.ExecSQL();
        }
    }
    ~HeldItem() { letGo(); }
    HeldItem(const HeldItem&) = delete;
    HeldItem& operator=(const HeldItem&) = delete;

    void letGo()
    {
        if (m_holder->TransactionActive())
            m_holder->RollbackTransaction();
        m_holder->setConnected(false);
    }

private:
    std::unique_ptr<TSQLConnection> m_holder;
};

// Whether the process `pid` has a statement waiting for a row another
// transaction holds (one under way that has met a record lock).
bool waitsForARow(const std::string& settingsFolder, int pid)
{
    const std::vector<std::string> count = queryColumn(
        settingsFolder,
        "SELECT COUNT(*) FROM MON$STATEMENTS s JOIN MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID "
        "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = s.MON$STAT_ID WHERE a.MON$REMOTE_PID = "
            + std::to_string(pid) + " AND s.MON$STATE = 1 AND r.MON$RECORD_WAITS > 0");
    return !count.empty() && std::stoi(count.front()) > 0;
}

// Asks `condition` every 5 ms until it holds, `run` has ended or `deadline`
// has passed; whether it held.
bool pollWhileRunning(ChildProcess& run, const std::function<bool()>& condition, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (run.running() && std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class BatchKill : public testing::TestWithParam<KillCase> {
protected:
    // The data, and the four tables before and after one "auto" never
    // interrupted, run once for all cases.
    static void SetUpTestSuite()
    {
        s_data = new std::string(batchTestData(kSuppliers, 60, kBills));
        TestDatabase reference(*s_data);
        TestDatabase::writeSettings(reference.folder(), reference.path(), "Journal=Off\n");
        s_before = new Cells(readCells(reference.folder()));
        const BatchResult run = runBatch(reference.folder(), {"auto"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        s_whole = new Cells(readCells(reference.folder()));
    }
    static void TearDownTestSuite()
    {
        delete s_data;
        delete s_before;
        delete s_whole;
    }

    static std::string* s_data;
    static Cells* s_before;
    static Cells* s_whole;
};

std::string* BatchKill::s_data = nullptr;
Cells* BatchKill::s_before = nullptr;
Cells* BatchKill::s_whole = nullptr;

TEST_P(BatchKill, EveryItemIsWholeOrUntouchedAndResumeFinishesTheRun)
{
    const KillCase& c = GetParam();
    TALLYFIX_REQUIRE_TEST_SERVER();
    ASSERT_NE(s_whole, nullptr);
    TestDatabase database(*s_data);
    const std::string folder = database.folder();
    const std::string journalPath = folder + "/changes.sqlite";
    TestDatabase::writeSettings(folder, database.serverPath(),
                                c.journal ? "Journal=" + journalPath + "\n" : "Journal=Off\n");
    const CellValues before = writableCellsOf(folder);
    const std::vector<std::string> phaseKeys = listed(folder, c.phase);

    std::vector<std::string> arguments{batchProgram(), "auto", "--settings", folder, "--lock-timeout", "600"};
    if (c.perStatement)
        arguments.push_back("--per-statement");
    // Every item before the held one is done when the run waits, and the
    // generated items among them are those the checks below count.
    HeldItem held(folder, c.phase, phaseKeys.at(c.at));
    const size_t doneBeforeHeld = c.at;
    // The default journal goes into the test's folder, never the account's own.
    ChildProcess run(arguments, folder + "/batch.log", {"XDG_DATA_HOME=" + folder + "/data"});
    ASSERT_TRUE(run.started());
    const bool waiting =
        pollWhileRunning(run, [&] { return waitsForARow(folder, run.processId()); }, std::chrono::seconds(120));
    ASSERT_TRUE(waiting) << (run.running() ? "the run was not seen waiting for the held item within 120 s: "
                                           : "the run ended before it waited for the held item: ")
                         << readTextFile(folder + "/batch.log");
    ::kill(run.processId(), SIGKILL);
    EXPECT_EQ(run.waitForExit(std::chrono::seconds(30)), -1);
    // The server ends the dead attachment's transaction; what it had not
    // committed is gone. The held rows are let go unchanged.
    held.letGo();

    const Cells afterKill = readCells(folder);
    const std::vector<std::string> billKeys = generatedKeys("I%09d", kBills);
    const std::vector<std::string> supplierKeys = generatedKeys("S%07d", kSuppliers);
    const size_t billsDone = checkWholeItems(*s_before, *s_whole, afterKill, billKeys);
    const size_t suppliersDone = checkWholeItems(*s_before, *s_whole, afterKill, supplierKeys);
    if (c.phase == Phase::Bills) {
        EXPECT_EQ(billsDone, doneBeforeHeld);
        EXPECT_EQ(suppliersDone, 0u);
    } else {
        EXPECT_EQ(billsDone, billKeys.size());
        EXPECT_EQ(suppliersDone, doneBeforeHeld);
    }
    EXPECT_NE(afterKill, *s_whole);
    if (!c.journal)
        return;

    // Listing settles the killed run against the database.
    const BatchResult listing = runBatch(folder, {"journal"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    ASSERT_EQ(linesOf(listing.output).size(), 1u) << listing.output;
    EXPECT_TRUE(contains(listing.output, "(unfinished)")) << listing.output;
    const CellValues killedAt = writableCellsOf(folder);
    expectJournalAgrees(journal::Journal(journalPath).cells(1), before, killedAt);

    const BatchResult resumed = runBatch(folder, {"resume"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
    EXPECT_TRUE(contains(resumed.output, "[run 2]")) << resumed.output;
    EXPECT_EQ(readCells(folder), *s_whole);

    journal::Journal journal(journalPath);
    EXPECT_FALSE(journal.run(1)->unfinished);
    EXPECT_EQ(journal.run(2)->info.resumes, 1);
    expectJournalAgrees(journal.cells(2), killedAt, writableCellsOf(folder));
    const BatchResult nothing = runBatch(folder, {"resume"});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.output;
    EXPECT_TRUE(contains(nothing.output, "no unfinished run")) << nothing.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchKill, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tallyfix::test
