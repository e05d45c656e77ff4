// "調整" through the real button: each payment line's balance before and
// after it, the bill's balance, the log pane, and where it stops.

#include "support/WindowFixture.h"

#include "data/ClientDataSet.h"
#include "data/SQLDataSet.h"
#include "support/TestServer.h"

#include <QLineEdit>
#include <QToolButton>

namespace tallyfix::test {
namespace {

// R1: 300 - 50 - 25 - 25 = 200, lines 100, 50, 25 (two other columns
//     tell the lines apart: their payment bill and line number).
// R2: 100, one line of 150: the balance goes negative.
// R3: a null amount on the bill: starts from 0.
// R4: a line with a null PATCH_AMT.
// R5: no lines.
// R6: shares payment bill P1 with R1: must never be touched by R1's run.
const char* const billData = R"SQL(
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 300, 50, 25, 25, -1);
INSERT INTO INSTORAGE_MASTER VALUES ('R2', 'S1', 100, 0, 0, 0, 7);
INSERT INTO INSTORAGE_MASTER VALUES ('R3', 'S1', 100, 0, 0, NULL, 7);
INSERT INTO INSTORAGE_MASTER VALUES ('R4', 'S1', 100, 0, 0, 0, 7);
INSERT INTO INSTORAGE_MASTER VALUES ('R5', 'S1', 80, 0, 0, 0, -3);
INSERT INTO PAY_SUB VALUES ('P3', 1, 'R1', 25, NULL, NULL, 'third');
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R1', 100, NULL, NULL, 'first');
INSERT INTO PAY_SUB VALUES ('P2', 1, 'R1', 50, NULL, NULL, 'second');
INSERT INTO PAY_SUB VALUES ('P1', 2, 'R6', 40, 1, 2, 'other bill');
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R2', 150, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R3', 10, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R4', 10, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('P2', 2, 'R4', NULL, NULL, NULL, NULL);
)SQL";

class ReceivingBillRecalcTest : public WindowFixture {
protected:
    void run(const QString& bill)
    {
        type(form->Edit2, bill);
        clickOk(form->SpeedButton3);
    }
    std::vector<std::pair<double, double>> lines(const std::string& bill)
    {
        TSQLQuery query("Lines", form->SQLConnection1);
        query.SQL.Add("SELECT SURPLUS, NEW_SURPLUS FROM PAY_SUB WHERE TRAN_BILLID = '" + bill
                      + "' ORDER BY MASTERBILLID");
        query.Open();
        std::vector<std::pair<double, double>> result;
        for (; !query.Eof(); query.Next())
            result.emplace_back(query.Field(0).value().isNull() ? -999 : query.Field(0).value().toDouble(),
                                query.Field(1).value().isNull() ? -999 : query.Field(1).value().toDouble());
        return result;
    }
    FieldValue billBalance(const std::string& bill)
    {
        return scalar("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = '" + bill + "'");
    }
};

TEST_F(ReceivingBillRecalcTest, CarriesTheBalanceAcrossTheLinesInBillNumberOrder)
{
    openForm(billData);
    const std::string otherBill = tableText("PAY_SUB WHERE TRAN_BILLID = 'R6'", "1");
    run("R1");
    using Lines = std::vector<std::pair<double, double>>;
    EXPECT_EQ(lines("R1"), (Lines{{200, 100}, {100, 50}, {50, 25}}));
    EXPECT_EQ(billBalance("R1").toDouble(), 25);
    EXPECT_EQ(form->logText(), "25\r\n");
    EXPECT_EQ(tableText("PAY_SUB WHERE TRAN_BILLID = 'R6'", "1"), otherBill);

    // Nothing is clamped; a null amount on the bill starts from 0; a bill
    // without lines keeps (and logs) its own balance.
    run("R2");
    EXPECT_EQ(lines("R2"), (Lines{{100, -50}}));
    EXPECT_EQ(billBalance("R2").toDouble(), -50);
    run("R3");
    EXPECT_EQ(lines("R3"), (Lines{{0, -10}}));
    run("R5");
    EXPECT_EQ(billBalance("R5").toDouble(), 80);
    EXPECT_EQ(form->logText(), "25\r\n-50\r\n-10\r\n80\r\n");

    // A second run stores the same values again.
    const std::string before = tableText("PAY_SUB", "1, 2, 3") + tableText("INSTORAGE_MASTER", "1");
    run("R1");
    EXPECT_EQ(tableText("PAY_SUB", "1, 2, 3") + tableText("INSTORAGE_MASTER", "1"), before);
}

TEST_F(ReceivingBillRecalcTest, ANullPaymentAmountWritesNothing)
{
    openForm(billData);
    const std::string before = tableText("PAY_SUB", "1, 2, 3") + tableText("INSTORAGE_MASTER", "1");
    type(form->Edit2, "R4");
    const QStringList boxes = boxLines(click(form->SpeedButton3));
    EXPECT_EQ(boxes, QStringList{"Tallyfix|Could not convert variant of type (Null) into type (Double)"});
    EXPECT_EQ(tableText("PAY_SUB", "1, 2, 3") + tableText("INSTORAGE_MASTER", "1"), before);
    EXPECT_TRUE(form->logText().isEmpty());
}

TEST_F(ReceivingBillRecalcTest, AnUnknownOrHostileBillNumberChangesNothing)
{
    openForm(billData);
    const std::string before = tableText("PAY_SUB", "1, 2, 3") + tableText("INSTORAGE_MASTER", "1");
    for (const char* bill : {"NOPE", "R1' OR '1'='1", "1;DROP TABLE PAY_SUB"}) {
        SCOPED_TRACE(bill);
        run(bill);
    }
    EXPECT_EQ(tableText("PAY_SUB", "1, 2, 3") + tableText("INSTORAGE_MASTER", "1"), before);
    EXPECT_EQ(form->logText(), "0\r\n0\r\n0\r\n");
}

// Another operator changes one of the lines after they were read: the lines
// are written all or none, so none is, and the bill keeps its balance.
class ChangeALineOnOpen : public DataSetObserver {
public:
    explicit ChangeALineOnOpen(TSQLConnection& other) : m_other(other) {}
    void dataSetEvent(DataEvent event) override
    {
        if (event != DataEvent::Opened || m_done)
            return;
        m_done = true;
        TSQLQuery update("OtherUser", &m_other);
        update.SQL.Add("UPDATE PAY_SUB SET REMARK = 'changed' WHERE TRAN_BILLID = 'R1' AND MASTERBILLID = 'P3'");
        update.ExecSQL();
    }

private:
    TSQLConnection& m_other;
    bool m_done = false;
};

TEST_F(ReceivingBillRecalcTest, ALineChangedByAnotherUserStopsTheCommand)
{
    TALLYFIX_REQUIRE_TEST_SERVER();
    openForm(billData, /*throughServer=*/true);
    TSQLConnection other("OtherConnection", database->folder());
    other.ConnectionName = "Vantrel";
    other.setConnected(true);
    ChangeALineOnOpen interloper(other);
    form->ClientDataSet2->addObserver(&interloper);

    type(form->Edit2, "R1");
    const QStringList boxes = boxLines(click(form->SpeedButton3));
    form->ClientDataSet2->removeObserver(&interloper);

    EXPECT_EQ(boxes, QStringList{"Tallyfix|Record not found or changed by another user."});
    using Lines = std::vector<std::pair<double, double>>;
    EXPECT_EQ(lines("R1"), (Lines{{-999, -999}, {-999, -999}, {-999, -999}}));
    EXPECT_EQ(billBalance("R1").toDouble(), -1);
    EXPECT_TRUE(form->logText().isEmpty());

    // Run again on the changed data: now it goes through.
    run("R1");
    EXPECT_EQ(lines("R1"), (Lines{{200, 100}, {100, 50}, {50, 25}}));
}

} // namespace
} // namespace tallyfix::test
