// The audit's read pass over a fresh embedded database, without a window:
// every figure first stored right by the engine, then some planted wrong;
// the summaries list exactly the items planted, with the planted
// differences, and the supplier whose chain cannot be computed with its
// error. A stop flag ends the audit between items.

#include "support/Printers.h"
#include "support/TestDatabase.h"

#include "data/SQLDataSet.h"
#include "recalc/RecalcComponents.h"
#include "run/Audit.h"
#include "run/AuditSummary.h"
#include "run/Engine.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace tallyfix::test {
namespace {

using recalc::ItemKind;

// S1: two bills, R1's lines on them; S2: its second bill has a null
// CASH_AMT (its chain fails); S4 has no bills; R2 has one line.
const char* const auditData = R"SQL(
INSERT INTO PROVIDER VALUES ('S1', NULL, 100, 7);
INSERT INTO PROVIDER VALUES ('S2', NULL, 0, 8);
INSERT INTO PROVIDER VALUES ('S4', NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('B1', 'S1', NULL, 50, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0);
INSERT INTO PAY_MASTER VALUES ('B2', 'S1', NULL, 15, 0, 0, 3, 5, 0, 0, 0, 4, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C1', 'S2', NULL, 10, 0, 0, 5, 0, 0, 0, 0, 6, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C2', 'S2', NULL, NULL, 0, 0, 7, 0, 0, 0, 0, 8, 0, 0);
INSERT INTO PAY_SUB VALUES ('B2', 1, 'R1', 30, 0, 0, NULL);
INSERT INTO PAY_SUB VALUES ('C1', 1, 'R1', 120, 1, 1, NULL);
INSERT INTO PAY_SUB VALUES ('B1', 1, 'R2', 40, 0, 0, NULL);
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 250, 50, 0, 0, -1);
INSERT INTO INSTORAGE_MASTER VALUES ('R2', 'S1', 90, 0, 0, 0, 3);
)SQL";

class AuditReadTest : public testing::Test {
protected:
    void SetUp() override
    {
        database = std::make_unique<TestDatabase>(auditData);
        TestDatabase::writeSettings(database->folder(), database->path());
        components = std::make_unique<recalc::RecalcComponents>(database->folder());
        components->connection().setConnected(true);
        reader = std::make_unique<TSQLQuery>("Reader", &components->connection());
        storeEverythingRight();
    }
    void TearDown() override
    {
        reader.reset();
        components.reset();
        database.reset();
    }

    // Every item recalculated and stored (S2 fails and stays as it is).
    void storeEverythingRight()
    {
        run::RunMode mode;
        mode.keepGoing = true;
        run::RunObserver observer;
        run::Engine engine(components->data(), mode, observer, nullptr);
        engine.runItems(ItemKind::Supplier, run::allSuppliers(*reader));
        engine.runItems(ItemKind::ReceivingBill, run::allReceivingBillsWithLines(*reader));
        components->connection().endIdle();
    }

    void plant(const std::string& sql)
    {
        reader->Close();
        reader->SQL.Clear();
        reader->SQL.Add(sql);
        reader->ExecSQL();
        components->connection().endIdle();
    }

    std::map<std::string, run::ItemSummary> audit()
    {
        run::AuditSummaries summaries;
        EXPECT_TRUE(run::auditEverything(*reader, summaries));
        std::map<std::string, run::ItemSummary> byKey;
        for (const run::ItemSummary& summary : summaries.summaries())
            byKey.emplace(summary.key, summary);
        return byKey;
    }

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<recalc::RecalcComponents> components;
    std::unique_ptr<TSQLQuery> reader;
};

TEST_F(AuditReadTest, FiguresStoredRightLeaveOnlyTheFailingChain)
{
    const auto found = audit();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found.count("S2"));
    EXPECT_TRUE(found.at("S2").failed());
}

struct Planted {
    const char* key;
    ItemKind kind;
    size_t wrongCells;
    double largestDifference;
    double differenceSum;
};

TEST_F(AuditReadTest, ListsExactlyThePlantedItemsWithTheirDifferences)
{
    plant("UPDATE PAY_MASTER SET OVER_PAY = OVER_PAY + 7 WHERE MASTERBILLID = 'B2'");
    plant("UPDATE PROVIDER SET ADVPAY = ADVPAY - 2.5 WHERE PROVIDER_ID = 'S1'");
    plant("UPDATE PAY_SUB SET NEW_SURPLUS = NEW_SURPLUS + 4 WHERE MASTERBILLID = 'C1'");
    plant("UPDATE PAY_SUB SET SURPLUS = NULL WHERE MASTERBILLID = 'B1'");
    plant("UPDATE INSTORAGE_MASTER SET SURPLUS = SURPLUS - 1 WHERE MASTERBILLID = 'R1'");
    // R2's line SURPLUS is its starting balance, 90: a null there differs by 90.
    const Planted planted[] = {
        {"S1", ItemKind::Supplier, 2, 7, 9.5},
        {"R1", ItemKind::ReceivingBill, 2, 4, 5},
        {"R2", ItemKind::ReceivingBill, 1, 90, 90},
    };

    const auto found = audit();
    EXPECT_EQ(found.size(), std::size(planted) + 1); // and S2, failing
    EXPECT_TRUE(found.count("S2") && found.at("S2").failed());
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.key);
        ASSERT_TRUE(found.count(p.key));
        const run::ItemSummary& summary = found.at(p.key);
        EXPECT_EQ(summary.kind, p.kind);
        EXPECT_FALSE(summary.failed()) << summary.error;
        EXPECT_EQ(summary.wrongCells.size(), p.wrongCells);
        EXPECT_DOUBLE_EQ(summary.largestDifference, p.largestDifference);
        EXPECT_DOUBLE_EQ(summary.differenceSum, p.differenceSum);
    }
}

// The flag, raised once the first item is in, ends the audit before the
// second; the progress saw one item done of the suppliers' count.
TEST_F(AuditReadTest, AStopFlagEndsTheAuditBetweenItems)
{
    std::atomic<bool> stop{false};
    size_t lastExpected = 0;
    run::AuditSummaries summaries(&stop, [&](size_t, size_t expected) {
        lastExpected = expected;
        stop = true;
    });
    EXPECT_FALSE(run::auditEverything(*reader, summaries));
    EXPECT_EQ(summaries.itemsDone(), 1u);
    EXPECT_EQ(lastExpected, 3u);
}

} // namespace
} // namespace tallyfix::test
