// "Auto" through the real button: every bill with a negative balance, then
// each of their suppliers, driven through the entry fields and buttons.

#include "support/WindowFixture.h"

#include "data/ClientDataSet.h"
#include "data/SQLDataSet.h"

#include <QLineEdit>
#include <QToolButton>

#include <map>

namespace tallyfix::test {
namespace {

// Supplier A has three negative bills (A1..A3), each settled by one line of
// its own; N1 has no supplier code; R9 is positive and is left alone.
const char* const autoData = R"SQL(
INSERT INTO PROVIDER VALUES ('A', 'Supplier A', 10, NULL);
INSERT INTO PAY_MASTER VALUES ('PA1', 'A', 'J', 100, 0, 0, NULL, 20, 0, 0, 0, NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('PA2', 'A', 'J', 0, 0, 0, NULL, 5, 0, 0, 0, NULL, 0, 0);
INSERT INTO INSTORAGE_MASTER VALUES ('A1', 'A', 100, 0, 0, 0, -5);
INSERT INTO INSTORAGE_MASTER VALUES ('A2', 'A', 50, 0, 0, 0, -1);
INSERT INTO INSTORAGE_MASTER VALUES ('A3', 'A', 70, 0, 0, 0, -2);
INSERT INTO INSTORAGE_MASTER VALUES ('N1', NULL, 30, 0, 0, 0, -4);
INSERT INTO INSTORAGE_MASTER VALUES ('R9', 'A', 10, 0, 0, 0, 3);
INSERT INTO PAY_SUB VALUES ('PA1', 1, 'A1', 60, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('PA1', 2, 'A2', 60, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('PA2', 1, 'A3', 30, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('PA2', 2, 'N1', 10, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('PA2', 3, 'R9', 10, NULL, NULL, NULL);
)SQL";

class AutomaticRunTest : public WindowFixture {
protected:
    double balance(const std::string& bill)
    {
        return scalar("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = '" + bill + "'").toDouble();
    }
    // The negative bills in the order the server lists them.
    std::vector<std::pair<std::string, std::string>> negativeBills()
    {
        TSQLQuery query("List", form->SQLConnection1);
        query.SQL.Add("SELECT MASTERBILLID,PROVIDER_ID FROM INSTORAGE_MASTER WHERE SURPLUS < 0 ");
        query.Open();
        std::vector<std::pair<std::string, std::string>> bills;
        for (; !query.Eof(); query.Next())
            bills.emplace_back(query.Field(0).text(), query.Field(1).text());
        return bills;
    }
};

TEST_F(AutomaticRunTest, WithoutNegativeBillsNothingStarts)
{
    openForm("INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'A', 10, 0, 0, 0, 3);");
    type(form->Edit1, "typed");
    form->appendLogLine("kept");
    clickOk(form->SpeedButton2);
    EXPECT_EQ(form->Edit1->text(), "typed");
    EXPECT_TRUE(form->Edit2->text().isEmpty());
    EXPECT_EQ(form->logText(), "kept\r\n");
    EXPECT_FALSE(form->ClientDataSet1->Active());
    EXPECT_EQ(balance("R1"), 3);
}

TEST_F(AutomaticRunTest, RepairsEachNegativeBillThenEachOfTheirSuppliers)
{
    openForm(autoData);
    const auto listed = negativeBills();
    ASSERT_EQ(listed.size(), 4u);
    clickOk(form->SpeedButton2);

    // Bills: 100-60, 50-60, 70-30, 30-10; the one still negative (A2) is not
    // taken again in the same run.
    EXPECT_EQ(balance("A1"), 40);
    EXPECT_EQ(balance("A2"), -10);
    EXPECT_EQ(balance("A3"), 40);
    EXPECT_EQ(balance("N1"), 20);
    EXPECT_EQ(balance("R9"), 3);
    EXPECT_TRUE(scalar("SELECT SURPLUS FROM PAY_SUB WHERE TRAN_BILLID = 'R9'").isNull());

    // Supplier A ran once per bill, each time to the same result:
    // PA1 S = 120, lines 120 → OVER_PAY 0, PA2 S = 5, lines 50 → 0;
    // ADVPAY = 0 - (20 + 5).
    EXPECT_EQ(scalar("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'A'").toDouble(), -25);
    EXPECT_EQ(scalar("SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = 'PA2'").toDouble(), -10);

    // The end state: the last bill and supplier code of the lists (N1's code
    // is empty), A's bills in the grid, the log pane cleared by A's runs.
    EXPECT_EQ(form->Edit2->text().toStdString(), listed.back().first);
    EXPECT_EQ(form->Edit1->text().toStdString(), listed.back().second);
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 2);
    EXPECT_TRUE(form->logText().isEmpty());
}

TEST_F(AutomaticRunTest, AnErrorStopsTheWholeRunOnceKeepingWhatWasDone)
{
    // B2's only line has no amount: its recalculation fails.
    openForm(std::string(autoData) + R"SQL(
INSERT INTO INSTORAGE_MASTER VALUES ('B2', 'A', 10, 0, 0, 0, -6);
INSERT INTO PAY_SUB VALUES ('PA2', 4, 'B2', NULL, NULL, NULL, NULL);
)SQL");
    const auto listed = negativeBills();
    type(form->Edit1, "before");
    const QStringList boxes = boxLines(click(form->SpeedButton2));
    EXPECT_EQ(boxes, QStringList{"Tallyfix|Could not convert variant of type (Null) into type (Double)"});

    // Bills before B2 in the server's order are repaired, the rest are not,
    // and no supplier was started.
    const std::map<std::string, double> repaired = {{"A1", 40}, {"A2", -10}, {"A3", 40}, {"N1", 20}};
    const std::map<std::string, double> original = {{"A1", -5}, {"A2", -1}, {"A3", -2}, {"N1", -4}, {"B2", -6}};
    bool reached = false;
    for (const auto& [bill, supplier] : listed) {
        SCOPED_TRACE(bill);
        if (bill == "B2")
            reached = true;
        EXPECT_EQ(balance(bill), reached ? original.at(bill) : repaired.at(bill));
    }
    EXPECT_TRUE(scalar("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = 'A'").isNull());
    EXPECT_EQ(form->Edit1->text(), "before");
    EXPECT_EQ(form->Edit2->text(), "B2");
}

} // namespace
} // namespace tallyfix::test
