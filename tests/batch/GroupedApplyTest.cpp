// The batch's grouped apply on a real embedded database, driven in-process
// so that another connection can change a payment line between a bill's
// plan and its apply, and bills can be planned ahead of their apply.

#include "BatchSupport.h"

#include "batch/DataComponents.h"
#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "recalc/Recalculator.h"
#include "run/GroupedApply.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tallyfix::test {
namespace {

// Embedded (false) and through the loopback test server (true), where a
// block's checks come back with the call.
class GroupedApplyTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            TALLYFIX_REQUIRE_TEST_SERVER();
        database = makeDatabase();
    }
    std::unique_ptr<TestDatabase> makeDatabase() const
    {
        auto made = std::make_unique<TestDatabase>(batchTestData(0, 0, 0) + big5Data());
        TestDatabase::writeSettings(made->folder(), GetParam() ? made->serverPath() : made->path());
        return made;
    }
    const std::string& folder() const { return database->folder(); }

    std::unique_ptr<TestDatabase> database;
};

// The batch's own components, planning as the item runner does.
struct Batch {
    explicit Batch(const std::string& folder)
        : components(folder, 10), recalculator(components.recalculation(), observer, std::string()),
          grouped(components.connection())
    {
    }

    run::ItemPlan plan(const std::string& bill)
    {
        run::ItemPlan planned;
        planned.changes = recalculator.planReceivingBill(bill);
        planned.lines = components.recalculation().paymentLines.pendingUpdates();
        return planned;
    }

    // Applies in one transaction, committed when the apply succeeds.
    void apply(const run::ItemPlan& plan)
    {
        TransactionGuard transaction(components.connection(), components.connection().IsolationSetting());
        grouped.applyReceivingBill(plan);
        transaction.commit();
    }

    batch::DataComponents components;
    recalc::RecalcObserver observer;
    recalc::Recalculator recalculator;
    run::GroupedApply grouped;
};

void runStatement(const std::string& folder, const std::string& sql)
{
    auto other = connectionTo(folder);
    {
        TSQLQuery query("Other", other.get());
        query.SQL.Add(sql);
        query.ExecSQL();
    }
    other->setConnected(false);
}

const std::vector<std::string> bills{big5Bill, "I2024020002", "I2024030004"};

// Bills planned one after the other and applied afterwards, in reverse
// order, store what the window's apply of each right after its plan stores.
TEST_P(GroupedApplyTest, BillsPlannedAheadStoreWhatTheWindowsApplyStores)
{
    const Cells before = readCells(folder());
    {
        Batch items(folder());
        std::vector<run::ItemPlan> plans;
        for (const std::string& bill : bills)
            plans.push_back(items.plan(bill));
        ASSERT_EQ(plans.front().lines.statements.size(), static_cast<size_t>(big5BillLines));
        for (auto plan = plans.rbegin(); plan != plans.rend(); ++plan)
            items.apply(*plan);
    }
    const Cells grouped = readCells(folder());

    const std::unique_ptr<TestDatabase> reference = makeDatabase();
    {
        Batch window(reference->folder());
        for (const std::string& bill : bills)
            window.recalculator.recalculateReceivingBill(bill);
    }
    const Cells expected = readCells(reference->folder());
    EXPECT_EQ(grouped, expected);
    const Cells changed = changedCells(before, grouped);
    EXPECT_EQ(changed.count("INSTORAGE_MASTER " + big5Bill + " SURPLUS"), 1u);
    EXPECT_EQ(changed.count("PAY_SUB P\xB0\xEA" "1039/39 NEW_SURPLUS"), 1u);
    EXPECT_EQ(changed.count("PAY_SUB P2024030001/2 SURPLUS"), 1u);
}

// A payment line another user changed or deleted after the plan matches no
// row (or, duplicated, several): the bill fails with the write-back's words
// and, rolled back, keeps every cell it had, whether the line is in the
// first block or the last.
TEST_P(GroupedApplyTest, ALineChangedOrDeletedSinceThePlanFailsTheBillAndWritesNothing)
{
    struct Case {
        const char* name;
        std::string sql;
        std::string cell;   // a cell of the line as the other user leaves it, or none
        const char* value;  // its value then; nullptr: the line is gone
        const char* message = "Record not found or changed by another user";
    };
    const std::string line2 = "MASTERBILLID = 'P\xB0\xEA" "1002' AND LINE_NO = 2";
    const std::string line37 = "MASTERBILLID = 'P\xB0\xEA" "1037' AND LINE_NO = 37";
    const Case cases[] = {
        {"ChangedInTheLastBlock", "UPDATE PAY_SUB SET REMARK = 'x' WHERE " + line37,
         "PAY_SUB P\xB0\xEA" "1037/37 REMARK", "x"},
        {"DeletedInTheFirstBlock", "DELETE FROM PAY_SUB WHERE " + line2, "PAY_SUB P\xB0\xEA" "1002/2 SURPLUS",
         nullptr},
        {"AmountChanged", "UPDATE PAY_SUB SET PATCH_AMT = 1 WHERE " + line2, "PAY_SUB P\xB0\xEA" "1002/2 PATCH_AMT",
         "1"},
        // The write-back's check of more than one row, as its own.
        {"Duplicated", "INSERT INTO PAY_SUB SELECT * FROM PAY_SUB WHERE " + line37, "", nullptr,
         "Update affected more than 1 record."},
    };
    ASSERT_GT(big5BillLines, static_cast<int>(run::GroupedApply::linesPerBlock));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database = makeDatabase();
        Batch items(folder());
        const run::ItemPlan plan = items.plan(big5Bill);
        runStatement(folder(), c.sql);
        const Cells before = readCells(folder());
        if (c.value) {
            EXPECT_EQ(before.at(c.cell), c.value);
        } else if (!c.cell.empty()) {
            EXPECT_EQ(before.count(c.cell), 0u);
        }
        try {
            items.apply(plan);
            ADD_FAILURE() << "the apply went through";
        } catch (const EDatabaseError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(readCells(folder()), before);
    }
}

// A supplier's bills are written in a scattered order: each bill exactly
// once whatever the count (a step sharing a factor with it would repeat
// some bills and skip others), and for a large supplier no two bills next
// to each other in the table written one after the other.
TEST(ScatteredOrderTest, WritesEveryBillOnceAndNeighboursApart)
{
    for (const size_t count : {0u, 1u, 2u, 3u, 64u, 65u, 300u, 1000u, 10000u}) {
        SCOPED_TRACE(count);
        const std::vector<size_t> order = run::GroupedApply::scatteredOrder(count);
        std::vector<size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<size_t> every(count);
        std::iota(every.begin(), every.end(), size_t{0});
        EXPECT_EQ(sorted, every);
        if (count < 64)
            continue;
        for (size_t i = 1; i < count; ++i)
            EXPECT_GT(std::max(order[i], order[i - 1]) - std::min(order[i], order[i - 1]), 1u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, GroupedApplyTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Server" : "Embedded"; });

} // namespace
} // namespace tallyfix::test
