// The recalculation core on the recalculations' own data components, those
// the window and the batch run on, without a window: a plan lists every cell
// it will write and writes nothing; applying it writes exactly those values;
// a plan that met an error writes what came before it.

#include "support/Printers.h"
#include "support/TableText.h"
#include "support/TestDatabase.h"

#include "data/Exception.h"
#include "recalc/ChangeRecorder.h"
#include "recalc/RecalcComponents.h"
#include "recalc/Recalculator.h"
#include "run/Engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace tallyfix::test {
namespace {

using recalc::CellChange;
using recalc::ChangeSet;

// S1: opening 100; B1 S = 50, no lines: OVER_PAY 50, P 150; B2 S = 20 below
// its line 30: OVER_PAY 0, P 150 - 5 = 145. ADVPAY = 50 - 5 = 45.
// S2: its second bill has a null CASH_AMT. R1: balance 200, lines 120, 100.
const char* const planData = R"SQL(
INSERT INTO PROVIDER VALUES ('S1', NULL, 100, 7);
INSERT INTO PROVIDER VALUES ('S2', NULL, 0, 8);
INSERT INTO PAY_MASTER VALUES ('B1', 'S1', NULL, 50, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0);
INSERT INTO PAY_MASTER VALUES ('B2', 'S1', NULL, 15, 0, 0, 3, 5, 0, 0, 0, 4, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C1', 'S2', NULL, 10, 0, 0, 5, 0, 0, 0, 0, 6, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C2', 'S2', NULL, NULL, 0, 0, 7, 0, 0, 0, 0, 8, 0, 0);
INSERT INTO PAY_MASTER VALUES ('C3', 'S2', NULL, 10, 0, 0, 9, 0, 0, 0, 0, 10, 0, 0);
INSERT INTO PAY_SUB VALUES ('B2', 1, 'R1', 30, 0, 0, NULL);
INSERT INTO PAY_SUB VALUES ('C1', 1, 'R1', 120, 1, 1, NULL);
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 250, 50, 0, 0, -1);
)SQL";

class PlanApplyTest : public testing::Test {
protected:
    void SetUp() override { open(planData); }
    // The components let go of the database before it is removed.
    void TearDown() override
    {
        components.reset();
        database.reset();
    }

    // A fresh embedded database holding `fixtureSql`, the settings files
    // pointing at it, and the components connected to it.
    void open(const std::string& fixtureSql)
    {
        database = std::make_unique<TestDatabase>(fixtureSql);
        TestDatabase::writeSettings(database->folder(), database->path());
        components = std::make_unique<recalc::RecalcComponents>(database->folder());
        components->connection().setConnected(true);
        queryFile = database->folder() + "/123.TXT";
    }

    recalc::Recalculator core() { return recalc::Recalculator(components->data(), observer, queryFile); }

    FieldValue scalar(const std::string& sql) { return scalarOf(components->connection(), sql); }
    std::string tableText(const std::string& table, const std::string& orderBy)
    {
        return tableTextOf(components->connection(), table, orderBy);
    }

    std::string everything()
    {
        return tableText("PROVIDER", "PROVIDER_ID") + tableText("PAY_MASTER", "MASTERBILLID")
               + tableText("PAY_SUB", "MASTERBILLID") + tableText("INSTORAGE_MASTER", "MASTERBILLID");
    }

    static std::string describe(const CellChange& cell)
    {
        return cell.table + " " + cell.row.text() + " " + cell.column + " "
               + (cell.before ? valueText(*cell.before) : "?") + " -> " + valueText(cell.after);
    }

    static std::vector<std::string> describe(const ChangeSet& plan)
    {
        std::vector<std::string> lines;
        for (const CellChange& cell : plan.cells)
            lines.push_back(describe(cell));
        return lines;
    }

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<recalc::RecalcComponents> components;
    std::string queryFile;
    recalc::RecalcObserver observer;
};

TEST_F(PlanApplyTest, SupplierPlanWritesNothingAndApplyWritesExactlyIt)
{
    const std::string before = everything();
    recalc::Recalculator recalculator = core();
    const ChangeSet plan = recalculator.planSupplier("S1");

    EXPECT_EQ(everything(), before);
    ASSERT_FALSE(plan.failed());
    EXPECT_EQ(describe(plan), (std::vector<std::string>{
                                  "PAY_MASTER B1 PRE_PAY 1 -> 100",
                                  "PAY_MASTER B1 OVER_PAY 2 -> 50",
                                  "PAY_MASTER B2 PRE_PAY 3 -> 150",
                                  "PAY_MASTER B2 OVER_PAY 4 -> 0",
                                  "PROVIDER S1 ADVPAY ? -> 45",
                              }));

    recalculator.applySupplier("S1", plan);
    for (const CellChange& cell : plan.cells) {
        SCOPED_TRACE(describe(cell));
        const std::string key = cell.table == "PROVIDER" ? "PROVIDER_ID" : "MASTERBILLID";
        EXPECT_EQ(scalar("SELECT " + cell.column + " FROM " + cell.table + " WHERE " + key + " = '"
                         + cell.row.text() + "'"),
                  cell.after);
    }
}

TEST_F(PlanApplyTest, AFailedChainStoresTheBillsBeforeItThenRaises)
{
    recalc::Recalculator recalculator = core();
    const ChangeSet plan = recalculator.planSupplier("S2");

    ASSERT_TRUE(plan.failed());
    EXPECT_EQ(describe(plan), (std::vector<std::string>{"PAY_MASTER C1 PRE_PAY 5 -> 0",
                                                        "PAY_MASTER C1 OVER_PAY 6 -> 0"}));
    EXPECT_THROW(recalculator.applySupplier("S2", plan), EVariantTypeCastError);
    // C1's lines sum 120 above its S of 10: OVER_PAY 0. C2, C3 and the advance untouched.
    EXPECT_EQ(scalar("SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = 'C1'"), FieldValue(0.0));
    EXPECT_EQ(scalar("SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = 'C2'"), FieldValue(7.0));
    EXPECT_EQ(scalar("SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = 'C3'"), FieldValue(9.0));
    EXPECT_EQ(scalar("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'S2'"), FieldValue(8.0));
}

TEST_F(PlanApplyTest, ReceivingBillPlanListsEachLineThenTheBill)
{
    const std::string before = everything();
    recalc::Recalculator recalculator = core();
    const ChangeSet plan = recalculator.planReceivingBill("R1");

    EXPECT_EQ(everything(), before);
    EXPECT_EQ(describe(plan), (std::vector<std::string>{
                                  "PAY_SUB B2/1 SURPLUS 0 -> 200",
                                  "PAY_SUB B2/1 NEW_SURPLUS 0 -> 170",
                                  "PAY_SUB C1/1 SURPLUS 1 -> 170",
                                  "PAY_SUB C1/1 NEW_SURPLUS 1 -> 50",
                                  "INSTORAGE_MASTER R1 SURPLUS ? -> 50",
                              }));

    recalculator.applyReceivingBill("R1", plan);
    EXPECT_EQ(scalar("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = 'R1'"), FieldValue(50.0));
    EXPECT_EQ(scalar("SELECT NEW_SURPLUS FROM PAY_SUB WHERE MASTERBILLID = 'C1'"), FieldValue(50.0));
    EXPECT_EQ(scalar("SELECT SURPLUS FROM PAY_SUB WHERE MASTERBILLID = 'B2'"), FieldValue(200.0));
}

// Three negative bills: R1 and R3 of S1, R2 of S3.
// R1 R2 R3 have negative balances; R3 has no lines.
const char* const aheadData = R"SQL(
INSERT INTO PROVIDER VALUES ('S3', NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('D1', 'S3', NULL, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
INSERT INTO PAY_SUB VALUES ('B1', 2, 'R2', 15.5, 0, 0, NULL);
INSERT INTO INSTORAGE_MASTER VALUES ('R2', 'S3', 40, 0, 0, 0, -2);
INSERT INTO INSTORAGE_MASTER VALUES ('R3', 'S1', 10, 0, 0, 0, -3);
)SQL";

class AutomaticPlansAheadTest : public PlanApplyTest {
protected:
    void SetUp() override { open(std::string(planData) + aheadData + moreData()); }
    virtual std::string moreData() const { return {}; }

    // What a journal is told: the plans recorded ahead and those applied.
    struct PlansSeen : recalc::ChangeRecorder {
        using Plan = std::pair<std::string, std::vector<std::string>>;
        void itemsListed(recalc::ItemKind, const std::vector<std::string>&) override {}
        void itemsPlanned(const std::vector<recalc::PlannedItem>& items) override
        {
            for (const recalc::PlannedItem& item : items)
                ahead.emplace_back(item.key, describe(*item.plan));
        }
        void itemApplying(recalc::ItemKind, const std::string& key, const ChangeSet& plan) override
        {
            applied.emplace_back(key, describe(plan));
            aheadAtApply.push_back(ahead.size());
        }
        void itemContinuing(recalc::ItemKind, const std::string&, const ChangeSet&) override {}
        void itemApplied(recalc::ItemKind, const std::string&, const ChangeSet&, const recalc::ApplyOutcome&) override {}

        std::vector<Plan> ahead, applied;
        std::vector<size_t> aheadAtApply;
    };

    // The automatic run through the engine, statement by statement as the
    // window runs it; false when it stopped before the end.
    bool runAutomatic(recalc::ChangeRecorder& recorder, bool readsStoredValues = false)
    {
        run::RunMode mode;
        mode.perStatement = true;
        mode.readsStoredValues = readsStoredValues;
        mode.raisesFailures = true;
        run::RunObserver shown;
        run::Engine engine(components->data(), mode, shown, &recorder, queryFile);
        return engine.runAutomatic(engine.listAutomatic());
    }
};

// The items are planned ahead on components of the core's own, told to the
// recorder before they are applied, and each is then applied with the very
// plan recorded. A supplier met twice in one look-ahead (S1 S3 S1) ends it
// before the second: that plan depends on the first turn's apply; planned
// at its own turn, alone, it is recorded then.
TEST_F(AutomaticPlansAheadTest, ItemsAreRecordedAheadWithThePlansThenApplied)
{
    PlansSeen seen;
    ASSERT_TRUE(runAutomatic(seen));

    ASSERT_EQ(seen.applied.size(), 6u); // R1 R2 R3 S1 S3 S1
    EXPECT_EQ(seen.ahead, std::vector<PlansSeen::Plan>(seen.applied.begin(), seen.applied.begin() + 5));
    EXPECT_EQ(seen.aheadAtApply, (std::vector<size_t>{3, 3, 3, 5, 5, 5}));
    EXPECT_EQ(seen.applied[1].second, (std::vector<std::string>{
                                          "PAY_SUB B1/2 SURPLUS 0 -> 40",
                                          "PAY_SUB B1/2 NEW_SURPLUS 0 -> 24.5",
                                          "INSTORAGE_MASTER R2 SURPLUS ? -> 24.5",
                                      }));
    EXPECT_EQ(seen.applied[4].second, (std::vector<std::string>{
                                          "PAY_MASTER D1 PRE_PAY 0 -> 0",
                                          "PAY_MASTER D1 OVER_PAY 0 -> 5",
                                          "PROVIDER S3 ADVPAY ? -> 5",
                                      }));
    EXPECT_EQ(scalar("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = 'R2'"), FieldValue(24.5));
    EXPECT_EQ(scalar("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'S3'"), FieldValue(5.0));
}

// The look-ahead plans receiving bills together; each must still get the
// plan of its own turn, or the journal records it afresh at the cost of a
// wait for the disk. So must a supplier's second turn, planned ahead once
// its first is applied. Here with a Big5 bill number, a line whose
// reference ends in a blank (SQL's comparison ignores it), and the values
// before of the bills' balances read, as statement-by-statement batch runs
// read them.
class BillsPlannedTogetherTest : public AutomaticPlansAheadTest {
protected:
    std::string moreData() const override
    {
        return "INSERT INTO INSTORAGE_MASTER VALUES ('\xA4\xA4R5', 'S3', 30, 0, 0, 0, -5);\n"
               "INSERT INTO PAY_SUB VALUES ('D1', 3, '\xA4\xA4R5', 7.25, 0, 0, NULL);\n"
               "INSERT INTO PAY_SUB VALUES ('C1', 4, 'R3 ', 1, 2, 3, NULL);\n";
    }
};

TEST_F(BillsPlannedTogetherTest, EachGetsThePlanOfItsOwnTurn)
{
    PlansSeen seen;
    ASSERT_TRUE(runAutomatic(seen, true));

    // Each supplier's second turn is planned ahead once its first is applied.
    ASSERT_EQ(seen.applied.size(), 8u); // R1 R2 R3 R5, then S1 S3 S1 S3
    EXPECT_EQ(seen.ahead, seen.applied);
    EXPECT_EQ(seen.aheadAtApply, (std::vector<size_t>{4, 4, 4, 4, 6, 6, 8, 8}));
    EXPECT_EQ(seen.applied[2].second, (std::vector<std::string>{
                                          "PAY_SUB C1/4 SURPLUS 2 -> 10",
                                          "PAY_SUB C1/4 NEW_SURPLUS 3 -> 9",
                                          "INSTORAGE_MASTER R3 SURPLUS -3 -> 9",
                                      }));
    EXPECT_EQ(seen.applied[3].second, (std::vector<std::string>{
                                          "PAY_SUB D1/3 SURPLUS 0 -> 30",
                                          "PAY_SUB D1/3 NEW_SURPLUS 0 -> 22.75",
                                          "INSTORAGE_MASTER \xA4\xA4R5 SURPLUS -5 -> 22.75",
                                      }));
}

// The look-ahead reads the next suppliers' bills together and plans each on
// its rows; each must still get the plan of its own turn. Here a Big5
// supplier code, a supplier without bills, a bill naming its supplier with
// a trailing blank, and keys in another order than the bills come back in.
// The run ends at S2, whose chain meets a null amount: the look-ahead ends
// before it, and its own turn raises.
class SuppliersPlannedTogetherTest : public AutomaticPlansAheadTest {
protected:
    std::string moreData() const override
    {
        return "INSERT INTO PROVIDER VALUES ('\xA4\xA4S', NULL, 20, 0);\n"
               "INSERT INTO PROVIDER VALUES ('S4', NULL, 0, 9);\n"
               "INSERT INTO PAY_MASTER VALUES ('E1', '\xA4\xA4S', NULL, 30, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0);\n"
               "INSERT INTO PAY_MASTER VALUES ('E2', '\xA4\xA4S', NULL, 5, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0);\n"
               "INSERT INTO PAY_MASTER VALUES ('A0', 'S3 ', NULL, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);\n"
               "INSERT INTO INSTORAGE_MASTER VALUES ('R6', 'S4', 10, 0, 0, 0, -6);\n"
               "INSERT INTO INSTORAGE_MASTER VALUES ('R7', '\xA4\xA4S', 10, 0, 0, 0, -7);\n"
               "INSERT INTO INSTORAGE_MASTER VALUES ('R8', 'S2', 10, 0, 0, 0, -8);\n";
    }
};

TEST_F(SuppliersPlannedTogetherTest, EachGetsThePlanOfItsOwnTurn)
{
    PlansSeen seen;
    EXPECT_THROW(runAutomatic(seen), EVariantTypeCastError);

    // R1 R2 R3 R6 R7 R8, then S1 S3, then S1 S4 and the Big5 supplier; S2 at its turn.
    ASSERT_EQ(seen.applied.size(), 12u);
    EXPECT_EQ(seen.applied.back().first, "S2");
    EXPECT_EQ(seen.ahead, std::vector<PlansSeen::Plan>(seen.applied.begin(), seen.applied.end() - 1));
    EXPECT_EQ(seen.aheadAtApply, (std::vector<size_t>{6, 6, 6, 6, 6, 6, 8, 8, 11, 11, 11, 11}));
    EXPECT_EQ(seen.applied[7].second, (std::vector<std::string>{
                                          "PAY_MASTER A0 PRE_PAY 0 -> 0",
                                          "PAY_MASTER A0 OVER_PAY 0 -> 7",
                                          "PAY_MASTER D1 PRE_PAY 0 -> 7",
                                          "PAY_MASTER D1 OVER_PAY 0 -> 5",
                                          "PROVIDER S3 ADVPAY ? -> 12",
                                      }));
    EXPECT_EQ(seen.applied[9].second, (std::vector<std::string>{"PROVIDER S4 ADVPAY ? -> 0"}));
    EXPECT_EQ(seen.applied[10].first, "\xA4\xA4S");
    EXPECT_EQ(seen.applied[10].second.size(), 5u);
}

} // namespace
} // namespace tallyfix::test
