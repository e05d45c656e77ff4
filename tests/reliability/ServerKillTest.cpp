// The server is killed while "Auto" runs: one error box, the window stays
// usable, every statement committed before the kill is kept, no bill's lines
// are half written, and after the server is back the work can be finished to
// the very values of a run that was never interrupted.

#include "Reliability.h"

#include "data/SQLDataSet.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

namespace tallyfix::test {
namespace {

constexpr int kBills = 300;
constexpr int kSuppliers = 40;

// Kills the server by its process id once a third of the payment lines have
// been written, watching through a connection of its own.
class Killer {
public:
    Killer(const std::string& folder, int serverPid, int linesToWait)
        : watch_(openConnection(folder)), pid_(serverPid), lines_(linesToWait)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Killer() { stop(); }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool killed() const { return killed_; }
    int linesSeen() const { return seen_; }

private:
    void run()
    {
        TSQLQuery query("Watch", watch_.get());
        query.SQL.Add("SELECT CAST(COUNT(*) AS INTEGER) FROM PAY_SUB WHERE NEW_SURPLUS IS NOT NULL");
        while (!stopping_) {
            query.Open();
            seen_ = query.Field(0).value().integer();
            query.Close();
            if (seen_ >= lines_) {
                killed_ = ::kill(pid_, SIGKILL) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<TSQLConnection> watch_;
    int pid_;
    int lines_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> killed_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};

std::vector<Row> rowsOfBill(const Snapshot& tables, const std::string& table, const std::string& bill)
{
    std::vector<Row> rows;
    const int key = keyColumn(table, false);
    for (const Row& row : tables.at(table))
        if (row[key] == FieldValue(bill))
            rows.push_back(row);
    return rows;
}

enum class Written { Untouched, Recalculated, Mixed };

// Whether a bill's rows of one table all hold their first values, all their
// recalculated ones, or a mix (half written).
Written stateOf(const Snapshot& now, const Snapshot& original, const Snapshot& reference,
                const std::string& table, const std::string& bill)
{
    const auto rows = rowsOfBill(now, table, bill);
    if (rows == rowsOfBill(reference, table, bill))
        return Written::Recalculated;
    if (rows == rowsOfBill(original, table, bill))
        return Written::Untouched;
    return Written::Mixed;
}

// Every row holds either its first values or those of the uninterrupted run.
void expectEachRowOriginalOrFinal(const Snapshot& now, const Snapshot& original, const Snapshot& reference)
{
    for (const auto& [table, rows] : now) {
        ASSERT_EQ(rows.size(), original.at(table).size()) << table;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(rows[i] == original.at(table)[i] || rows[i] == reference.at(table)[i])
                << table << ": " << rowText(rows[i]);
    }
}

// The server and the database it serves are the fixture's, so that the
// window, closed at tear-down, goes before them.
class ServerKilledMidRun : public WindowFixture {
protected:
    const std::string data = demoData(kBills, kSuppliers);
    PrivateServer server;
    TestDatabase live{data};
};

TEST_F(ServerKilledMidRun, CommittedWorkStaysAndTheNextAutoFinishesIt)
{
    // The copy: one "Auto" never interrupted gives the values to reach.
    openForm(data);
    const Snapshot original = snapshot(*form->SQLConnection1);
    ASSERT_TRUE(runAuto().empty());
    const Snapshot reference = snapshot(*form->SQLConnection1);

    TestDatabase::writeSettings(live.folder(), server.databasePath(live.path()));
    openWindow(live.folder());
    const std::vector<NegativeBill> listed = negativeBills(*form->SQLConnection1);
    ASSERT_EQ(listed.size(), size_t(kBills));

    int lineCount = 0;
    for (const NegativeBill& negative : listed)
        lineCount += static_cast<int>(rowsOfBill(original, "PAY_SUB", negative.bill).size());

    // Part-way through, the server goes.
    Killer killer(live.folder(), server.processId(), lineCount / 3);
    const QStringList boxes = boxLines(runAuto());
    killer.stop();
    ASSERT_TRUE(killer.killed()) << "the run ended before the server was killed ("
                                 << killer.linesSeen() << " lines seen)";
    ASSERT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
    EXPECT_TRUE(boxes[0].contains("SQL Server Error:")) << boxes[0].toStdString();
    RecordProperty("error", boxes[0].toStdString());
    const QString logAfterKill = form->logText();

    // While the server is down the window answers each command with one box.
    EXPECT_EQ(runAuto().size(), 1u);
    EXPECT_EQ(runBill(listed.back().bill).size(), 1u);

    server.restart();
    const Snapshot afterKill = snapshot(*openConnection(live.folder()));
    expectEachRowOriginalOrFinal(afterKill, original, reference);

    // Bills are taken in list order: those finished before the kill form a
    // prefix, each bill's lines are all recalculated or all untouched, and a
    // bill's balance is stored only after its lines.
    std::vector<bool> linesDone;
    std::vector<bool> balanceDone;
    for (const NegativeBill& negative : listed) {
        const Written lines = stateOf(afterKill, original, reference, "PAY_SUB", negative.bill);
        const Written balance = stateOf(afterKill, original, reference, "INSTORAGE_MASTER", negative.bill);
        ASSERT_NE(lines, Written::Mixed) << "half-written lines of " << negative.bill;
        ASSERT_NE(balance, Written::Mixed) << negative.bill;
        linesDone.push_back(lines == Written::Recalculated);
        balanceDone.push_back(balance == Written::Recalculated);
        EXPECT_TRUE(linesDone.back() || !balanceDone.back()) << negative.bill;
    }
    const size_t prefix = std::find(linesDone.begin(), linesDone.end(), false) - linesDone.begin();
    EXPECT_GE(prefix, size_t(1));
    EXPECT_EQ(std::count(linesDone.begin(), linesDone.end(), true), long(prefix)) << "not a prefix";
    const long balances = std::count(balanceDone.begin(), balanceDone.end(), true);
    EXPECT_TRUE(balances == long(prefix) || balances + 1 == long(prefix)) << balances << " of " << prefix;
    // Each line of the log pane was written after its bill's statements had
    // returned, so those bills must be in the database (the supplier phase
    // clears the pane; then every bill was done).
    const long logged = logAfterKill.count("\r\n");
    RecordProperty("bills with lines written before the kill", int(prefix));
    RecordProperty("bills logged before the kill", int(logged));
    if (logged > 0) {
        EXPECT_LE(logged, balances);
    } else {
        EXPECT_EQ(balances, long(listed.size()));
    }

    // With the server back, the same window finishes the run ...
    const QStringList second = boxLines(runAuto());
    EXPECT_TRUE(second.isEmpty()) << second.join("\n").toStdString();
    EXPECT_TRUE(form->Edit1->isEnabled());

    // ... and the suppliers of the bills repaired before the kill, no longer
    // listed as negative, are recalculated by hand.
    std::set<std::string> suppliers;
    const auto now = negativeBills(*form->SQLConnection1);
    for (size_t i = 0; i < listed.size(); ++i)
        if (balanceDone[i] && !listed[i].supplier.empty()
            && std::none_of(now.begin(), now.end(), [&](const NegativeBill& b) { return b.bill == listed[i].bill; }))
            suppliers.insert(listed[i].supplier);
    EXPECT_FALSE(suppliers.empty());
    for (const std::string& supplier : suppliers) {
        const QStringList errors = boxLines(runSupplier(supplier));
        EXPECT_TRUE(errors.isEmpty()) << supplier << ": " << errors.join("\n").toStdString();
    }

    const auto left = differences(reference, snapshot(*form->SQLConnection1));
    EXPECT_TRUE(left.empty()) << left.size() << " rows differ, first: " << left.front();
}

// The server is restarted while the window sits idle (nightly maintenance):
// the next command finds the attachment gone before its first statement,
// reopens it and runs, with no error box.
class ServerRestartedWhileIdle : public WindowFixture {};

TEST_F(ServerRestartedWhileIdle, TheNextCommandReconnectsWithoutAnError)
{
    PrivateServer server;
    TestDatabase live(demoData(4, 2));
    TestDatabase::writeSettings(live.folder(), server.databasePath(live.path()));
    openWindow(live.folder());
    const std::vector<NegativeBill> listed = negativeBills(*form->SQLConnection1);
    ASSERT_GE(listed.size(), size_t(3));
    const QStringList first = boxLines(runBill(listed[0].bill));
    ASSERT_TRUE(first.isEmpty()) << first.join("\n").toStdString();

    const struct {
        const char* what;
        std::function<void()> outage;
    } outages[] = {
        {"killed and started again", [&] {
             ASSERT_EQ(::kill(server.processId(), SIGKILL), 0);
             server.restart();
         }},
        {"stopped and started again", [&] { server.restart(); }},
    };
    for (size_t i = 0; i < std::size(outages); ++i) {
        SCOPED_TRACE(outages[i].what);
        outages[i].outage();
        const Snapshot before = snapshot(*openConnection(live.folder()));
        const QStringList boxes = boxLines(runBill(listed[i + 1].bill));
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
        // Read on a connection of its own: a statement on the window's
        // connection outside a command would come after its idle check.
        EXPECT_FALSE(differences(before, snapshot(*openConnection(live.folder()))).empty())
            << "the command wrote nothing";
    }
    // The window goes before the server and the database it uses.
    closeWindow();
}

} // namespace
} // namespace tallyfix::test
