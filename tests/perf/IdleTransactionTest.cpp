// After every command, clicked as a user clicks it, no read-write transaction
// of the program's attachment is left open (a long-lived one would hold back
// the clean-up of old record versions), while what the command wrote is
// committed. Queries a command leaves open read in read-only transactions.

#include "support/WindowFixture.h"

#include <QLineEdit>
#include <QToolButton>

namespace tallyfix::test {
namespace {

// Supplier A is ordinary; supplier B's second bill has no cash amount, so its
// run stops there after storing the first bill. Bill I1 is negative.
const char* const data = R"SQL(
INSERT INTO PROVIDER VALUES ('A', 'Supplier A', 10, NULL);
INSERT INTO PROVIDER VALUES ('B', 'Supplier B', 0, NULL);
INSERT INTO PAY_MASTER VALUES ('PA1', 'A', 'J', 100, 0, 0, NULL, 20, 0, 0, 0, NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('PA2', 'A', 'J', 0, 0, 0, NULL, 5, 0, 0, 0, NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('PB1', 'B', 'J', 7, 0, 0, NULL, 0, 0, 0, 0, NULL, 0, 0);
INSERT INTO PAY_MASTER VALUES ('PB2', 'B', 'J', NULL, 0, 0, NULL, 0, 0, 0, 0, NULL, 0, 0);
INSERT INTO INSTORAGE_MASTER VALUES ('I1', 'A', 100, 0, 0, 0, -5);
INSERT INTO PAY_SUB VALUES ('PA1', 1, 'I1', 60, NULL, NULL, NULL);
)SQL";

class IdleTransactionTest : public WindowFixture {
protected:
    int64_t ownTransactions(bool readOnly)
    {
        const FieldValue count = scalar(
            std::string("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = "
                        "CURRENT_CONNECTION AND MON$READ_ONLY = ")
            + (readOnly ? "1" : "0"));
        return static_cast<int64_t>(count.toDouble());
    }
};

struct Case {
    const char* name;
    const char* edit1;
    const char* edit2;
    int button;  // 1: 單一廠商調整, 3: 調整, 2: Auto
    bool fails;
    const char* written;  // a query counting a row the command stored
};

TEST_F(IdleTransactionTest, NoReadWriteTransactionIsLeftOpenAfterACommand)
{
    const Case cases[] = {
        {"supplier", "A", "", 1, false, "SELECT COUNT(*) FROM PAY_MASTER WHERE MASTERBILLID = 'PA2' AND PRE_PAY = 50"},
        {"Auto", "", "", 2, false, "SELECT COUNT(*) FROM PROVIDER WHERE PROVIDER_ID = 'A' AND ADVPAY IS NOT NULL"},
        {"receiving bill", "", "I1", 3, false, "SELECT COUNT(*) FROM INSTORAGE_MASTER WHERE SURPLUS = 40"},
        {"failing supplier", "B", "", 1, true, "SELECT COUNT(*) FROM PAY_MASTER WHERE MASTERBILLID = 'PB1' AND OVER_PAY = 7"},
    };
    openForm(data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(form->Edit1, c.edit1);
        type(form->Edit2, c.edit2);
        QToolButton* button = c.button == 1 ? form->SpeedButton1
            : c.button == 3 ? form->SpeedButton3 : form->SpeedButton2;
        const QStringList boxes = boxLines(click(button));
        EXPECT_EQ(boxes.isEmpty(), !c.fails) << boxes.join("\n").toStdString();
        EXPECT_EQ(ownTransactions(false), 0);
        EXPECT_EQ(scalar(c.written).toDouble(), 1.0);
    }
    // The check sees a read-write transaction when there is one.
    form->SQLConnection1->OpenTransaction(0);
    EXPECT_EQ(ownTransactions(false), 1);
    form->SQLConnection1->CommitTransaction();
    EXPECT_EQ(ownTransactions(false), 0);
}

} // namespace
} // namespace tallyfix::test
