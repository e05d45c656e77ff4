// "單一廠商調整" through the real button: the prepayment chain stored bill by
// bill, the advance, the grid, the query file, and where bad data stops it.

#include "support/WindowFixture.h"

#include "data/ClientDataSet.h"
#include "ui/DBGrid.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace tallyfix::test {
namespace {

// Supplier S1, opening prepayment 1000.25, four bills worked out by hand
// (all amounts are exact in binary, so the expected values are exact):
//   B001  S = 500 + 100 = 600, lines 300 + 150 = 450   OVER_PAY 150
//         PRE_PAY 1000.25, P = 1000.25 + 150 - 100 = 1050.25  COVER_PAY 1050
//   B002  no lines, S = 10.5 + 200 = 210.5             OVER_PAY 210.5
//         PRE_PAY 1050.25, P = 1260.75                  COVER_PAY 1261
//   B003  S = 100 + 60.5 = 160.5 below its line 400     OVER_PAY 0
//         PRE_PAY 1260.75, P = 1260.75 - 60.5 = 1200.25 COVER_PAY 1200
//   B004  S = 0.25 + 0.5 = 0.75, no lines               OVER_PAY 0.75
//         PRE_PAY 1200.25, P = 1200.25 + 0.75 - 0.5 = 1200.5  COVER_PAY 1200 (ties to even)
//   ADVPAY = (150 + 210.5 + 0 + 0.75) - (100 + 0 + 60.5 + 0.5) = 200.25
const char* const supplierData = R"SQL(
INSERT INTO PROVIDER VALUES ('S1', 'Supplier one', 1000.25, -1);
INSERT INTO PROVIDER VALUES ('S2', 'Supplier two', 0, 5);
INSERT INTO PROVIDER VALUES ('S3', 'No bills', 0, 77);
INSERT INTO PROVIDER VALUES ('S4', 'Null opening', NULL, 8);
INSERT INTO PROVIDER VALUES ('S5', 'Null amount', 0, 9);
INSERT INTO PROVIDER VALUES ('S6', 'Huge chain', 3000000000, 10);
INSERT INTO PAY_MASTER VALUES ('B003', 'S1', 'P1', 100, 0, 0, -9, 60.5, 0, 1, 2, -9, 0, 0.1);
INSERT INTO PAY_MASTER VALUES ('B001', 'S1', 'P1', 500, 0, 0, -9, 100, 0, 1, 2, -9, 0, 0.1);
INSERT INTO PAY_MASTER VALUES ('B004', 'S1', 'P2', 0.25, 0, 0, -9, 0.5, 0, 1, 2, -9, 0, 0.1);
INSERT INTO PAY_MASTER VALUES ('B002', 'S1', 'P1', 0, 200, 0, -9, 0, 0, 1, 2, -9, 10.5, 0.1);
INSERT INTO PAY_MASTER VALUES ('C001', 'S2', 'P9', 1, 1, 1, 42, 1, 1, 1, 2, 43, 1, 0.1);
INSERT INTO PAY_MASTER VALUES ('D001', 'S4', 'P4', 10, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);
INSERT INTO PAY_MASTER VALUES ('E001', 'S5', 'P5', 10, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);
INSERT INTO PAY_MASTER VALUES ('E002', 'S5', 'P5', NULL, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);
INSERT INTO PAY_MASTER VALUES ('E003', 'S5', 'P5', 10, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);
INSERT INTO PAY_MASTER VALUES ('F001', 'S6', 'P6', 0, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);
INSERT INTO PAY_MASTER VALUES ('G001', '', 'P7', 5, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);
INSERT INTO PAY_SUB VALUES ('B001', 1, 'R1', 300, 0, 0, NULL);
INSERT INTO PAY_SUB VALUES ('B001', 2, 'R2', 150, 0, 0, NULL);
INSERT INTO PAY_SUB VALUES ('B003', 1, 'R3', 400, 0, 0, NULL);
INSERT INTO PAY_SUB VALUES ('C001', 1, 'R4', 1, 0, 0, NULL);
)SQL";

class SupplierRecalcTest : public WindowFixture {
protected:
    void SetUp() override { openForm(supplierData); }

    void runFor(const QString& supplier)
    {
        type(form->Edit1, supplier);
        clickOk(form->SpeedButton1);
    }

    double number(const std::string& sql) { return scalar(sql).toDouble(); }
    double billColumn(const char* column, const char* bill)
    {
        return number(std::string("SELECT ") + column + " FROM PAY_MASTER WHERE MASTERBILLID = '" + bill + "'");
    }
    FieldValue advance(const char* supplier)
    {
        return scalar(std::string("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = '") + supplier + "'");
    }
};

TEST_F(SupplierRecalcTest, StoresTheChainBillByBillAndTheAdvance)
{
    form->appendLogLine("old line");
    const std::string others = tableText("PAY_MASTER WHERE PROVIDER_ID <> 'S1'", "1");
    runFor("S1");

    const struct {
        const char* bill;
        double prePay, overPay;
        const char* coverPay;
    } expected[] = {
        {"B001", 1000.25, 150, "1050"},
        {"B002", 1050.25, 210.5, "1261"},
        {"B003", 1260.75, 0, "1200"},
        {"B004", 1200.25, 0.75, "1200"},
    };
    ASSERT_EQ(form->ClientDataSet1->RecordCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const auto& bill = expected[row];
        SCOPED_TRACE(bill.bill);
        EXPECT_EQ(billColumn("PRE_PAY", bill.bill), bill.prePay);
        EXPECT_EQ(billColumn("OVER_PAY", bill.bill), bill.overPay);
        // The grid shows the chain in bill-number order, COVER_PAY rounded.
        EXPECT_EQ(gridText(row, 0), bill.bill);
        EXPECT_EQ(gridText(row, 7).toDouble(), bill.prePay);
        EXPECT_EQ(gridText(row, 13).toDouble(), bill.overPay);
        EXPECT_EQ(gridText(row, 16), bill.coverPay);
    }
    EXPECT_EQ(gridText(1, 11), "0");  // SUM_PATCH of a bill without lines
    EXPECT_EQ(advance("S1").toDouble(), 200.25);
    EXPECT_EQ(tableText("PAY_MASTER WHERE PROVIDER_ID <> 'S1'", "1"), others);
    EXPECT_EQ(advance("S2").toDouble(), 5);
    EXPECT_TRUE(form->logText().isEmpty());

    // The query file holds the query that was run, one line per select item.
    const std::string text = queryFileText();
    EXPECT_EQ(text, form->ClientDataSet1->CommandText());
    EXPECT_EQ(text.rfind("SELECT PAY_MASTER.MASTERBILLID,\r\nPAY_MASTER.PROVIDER_ID,\r\n", 0), 0u);
    EXPECT_NE(text.find("WHERE PAY_MASTER.PROVIDER_ID = :PROVIDER_ID\r\nORDER BY PAY_MASTER.MASTERBILLID\r\n"),
              std::string::npos);
}

TEST_F(SupplierRecalcTest, ASecondRunStoresTheSameValues)
{
    runFor("S1");
    const std::string first = tableText("PAY_MASTER", "1") + tableText("PROVIDER", "1");
    runFor("S1");
    EXPECT_EQ(tableText("PAY_MASTER", "1") + tableText("PROVIDER", "1"), first);
}

TEST_F(SupplierRecalcTest, CodesWithoutBillsWriteNoBillAndGiveNoAdvance)
{
    const std::string bills = tableText("PAY_MASTER", "1");
    // A supplier without bills has no advance; an unknown code changes nothing;
    // a code that looks like SQL is only a value (codes fit the 10-byte column).
    runFor("S3");
    EXPECT_EQ(advance("S3").toDouble(), 0);
    EXPECT_TRUE(form->ClientDataSet1->Active());
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 0);
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 17);

    const std::string providers = tableText("PROVIDER", "1");
    for (const QString& code : {QString("NOPE"), QString("X'OR'1'='1"), QString("' OR 1=1--")}) {
        SCOPED_TRACE(code.toStdString());
        runFor(code);
        EXPECT_EQ(form->ClientDataSet1->RecordCount(), 0);
    }
    EXPECT_EQ(tableText("PROVIDER", "1"), providers);
    EXPECT_EQ(tableText("PAY_MASTER", "1"), bills);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PAY_SUB").toDouble(), 4);
    EXPECT_NE(queryFileText().find(":PROVIDER_ID"), std::string::npos);
}

TEST_F(SupplierRecalcTest, AnEmptyCodeMatchesOnlyBillsWithAnEmptyCode)
{
    runFor("");
    // The bill with an empty code has no supplier row, so the join leaves nothing.
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 0);
    EXPECT_EQ(billColumn("PRE_PAY", "G001"), -9);
}

TEST_F(SupplierRecalcTest, BadDataStopsWhereItIsMet)
{
    const struct {
        const char* supplier;
        const char* box;
        std::vector<std::pair<const char*, double>> preAfter;  // bill → PRE_PAY afterwards
        double advance;
    } cases[] = {
        {"S4", "Could not convert variant of type (Null) into type (Double)", {{"D001", -9}}, 8},
        {"S5", "Could not convert variant of type (Null) into type (Double)",
         {{"E001", 0}, {"E002", -9}, {"E003", -9}}, 9},
        {"S6", "Invalid value for field '累計預付'", {{"F001", -9}}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.supplier);
        form->appendLogLine("kept");
        type(form->Edit1, c.supplier);
        const QStringList boxes = boxLines(click(form->SpeedButton1));
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0], QString("Tallyfix|") + QString::fromUtf8(c.box));
        for (const auto& [bill, prePay] : c.preAfter)
            EXPECT_EQ(billColumn("PRE_PAY", bill), prePay) << bill;
        EXPECT_EQ(advance(c.supplier).toDouble(), c.advance);
        EXPECT_FALSE(form->logText().isEmpty());  // stopped before the log pane was cleared
    }
    // The window stays usable.
    runFor("S1");
    EXPECT_EQ(advance("S1").toDouble(), 200.25);
}

TEST_F(SupplierRecalcTest, AQueryFileThatCannotBeCreatedStopsBeforeAnyQuery)
{
    form->setQueryFilePath(database->folder() + "/no/such/folder/123.TXT");
    type(form->Edit1, "S1");
    const QStringList boxes = boxLines(click(form->SpeedButton1));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Tallyfix|Cannot create file \"" + QString::fromStdString(database->folder())))
        << boxes[0].toStdString();
    EXPECT_FALSE(form->ClientDataSet1->Active());
    EXPECT_EQ(billColumn("PRE_PAY", "B001"), -9);
}

} // namespace
} // namespace tallyfix::test
