// Texts of a character-set NONE database holding Big5 bytes: keys read from
// the database reach every statement byte for byte, typed keys are encoded
// in the data's encoding, and the grid shows them decoded.

#include "support/WindowFixture.h"

#include "ui/DBGrid.h"

#include <QLineEdit>
#include <QToolButton>

#include <clocale>

namespace tallyfix::test {
namespace {

// Big5: 許 B3 5C (its second byte is a backslash), 中 A4 A4, 文 A4 E5,
// 廠 BC 74, 商 B0 D3. None of these byte strings is valid UTF-8.
#define ZHONG "\xA4\xA4"
#define WEN "\xA4\xE5"
// Two supplier codes that differ only in the second byte of their last
// character, and one that fills its 10-byte column exactly (許中文廠商).
#define SUPPLIER_A "V" ZHONG
#define SUPPLIER_B "V" WEN
#define SUPPLIER_FULL "\xB3\x5C" ZHONG WEN "\xBC\x74\xB0\xD3"
// Receiving bills likewise; the last fills its 20-byte column (R, nine
// characters, 1).
#define BILL_A "R" ZHONG
#define BILL_B "R" WEN
#define BILL_FULL "R" ZHONG WEN ZHONG WEN ZHONG WEN ZHONG WEN ZHONG "1"

// Each receiving bill: balance 100 before its one line, so after it
// 100 - PATCH_AMT; each supplier: one bill of CASH_AMT 100 settled by that
// line, so OVER_PAY and ADVPAY are 100 - PATCH_AMT too.
const char* const big5Data =
    "INSERT INTO PROVIDER VALUES ('" SUPPLIER_A "', NULL, 5, -1);\n"
    "INSERT INTO PROVIDER VALUES ('" SUPPLIER_B "', NULL, 5, -1);\n"
    "INSERT INTO PROVIDER VALUES ('" SUPPLIER_FULL "', NULL, 5, -1);\n"
    "INSERT INTO PAY_MASTER VALUES ('P" ZHONG "', '" SUPPLIER_A "', NULL, 100, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);\n"
    "INSERT INTO PAY_MASTER VALUES ('P" WEN "', '" SUPPLIER_B "', NULL, 100, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);\n"
    "INSERT INTO PAY_MASTER VALUES ('P" SUPPLIER_FULL "', '" SUPPLIER_FULL "', NULL, 100, 0, 0, -9, 0, 0, 0, 0, -9, 0, 0);\n"
    "INSERT INTO INSTORAGE_MASTER VALUES ('" BILL_A "', '" SUPPLIER_A "', 100, 0, 0, 0, -1);\n"
    "INSERT INTO INSTORAGE_MASTER VALUES ('" BILL_B "', '" SUPPLIER_B "', 100, 0, 0, 0, -1);\n"
    "INSERT INTO INSTORAGE_MASTER VALUES ('" BILL_FULL "', '" SUPPLIER_FULL "', 100, 0, 0, 0, -1);\n"
    "INSERT INTO PAY_SUB VALUES ('P" ZHONG "', 1, '" BILL_A "', 30, 0, 0, NULL);\n"
    "INSERT INTO PAY_SUB VALUES ('P" WEN "', 1, '" BILL_B "', 40, 0, 0, NULL);\n"
    "INSERT INTO PAY_SUB VALUES ('P" SUPPLIER_FULL "', 1, '" BILL_FULL "', 10, 0, 0, NULL);\n";

struct Repaired {
    const char* bill;
    double balance;
    const char* supplier;
};

const Repaired repaired[] = {
    {BILL_A, 70, SUPPLIER_A},
    {BILL_B, 60, SUPPLIER_B},
    {BILL_FULL, 90, SUPPLIER_FULL},
};

class DataTextTest : public WindowFixture {
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        std::setlocale(LC_CTYPE, "C");
    }

    // One value of a row found by a byte-string key, through a bound parameter.
    FieldValue valueOf(const std::string& sql, const std::string& key)
    {
        TSQLQuery query("Check", form->SQLConnection1);
        query.SQL.Add(sql);
        query.ParamByName("KEY").setValue(key);
        query.Open();
        return query.Eof() ? FieldValue(std::string("no row")) : query.Field(0).value();
    }

    void expectRepaired(const Repaired& item)
    {
        SCOPED_TRACE(item.bill);
        EXPECT_EQ(valueOf("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = :KEY", item.bill),
                  FieldValue(item.balance));
        EXPECT_EQ(valueOf("SELECT NEW_SURPLUS FROM PAY_SUB WHERE TRAN_BILLID = :KEY", item.bill),
                  FieldValue(item.balance));
        EXPECT_EQ(valueOf("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = :KEY", item.supplier),
                  FieldValue(item.balance));
        EXPECT_EQ(valueOf("SELECT OVER_PAY FROM PAY_MASTER WHERE PROVIDER_ID = :KEY", item.supplier),
                  FieldValue(item.balance));
    }
};

TEST_F(DataTextTest, AutoRepairsBig5KeysUnderAUtf8Locale)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    openForm(big5Data);
    ASSERT_EQ(form->dataText().name(), "UTF-8");

    clickOk(form->SpeedButton2);

    for (const Repaired& item : repaired)
        expectRepaired(item);
    // The last supplier's bill is in the grid, its key kept as read.
    EXPECT_EQ(form->edit1Text(), std::string(SUPPLIER_FULL));
}

TEST_F(DataTextTest, TypedKeysAreEncodedInTheServerCharSetAndShownDecoded)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    openForm(big5Data, false, "ServerCharSet=BIG_5\n");
    ASSERT_EQ(form->dataText().name(), "Big5");

    type(form->Edit2, QStringLiteral("R中文中文中文中文中1"));
    clickOk(form->SpeedButton3);
    type(form->Edit1, QStringLiteral("許中文廠商"));
    clickOk(form->SpeedButton1);

    expectRepaired(repaired[2]);
    EXPECT_EQ(gridText(0, 0), QStringLiteral("P許中文廠商"));
    EXPECT_EQ(gridText(0, 1), QStringLiteral("許中文廠商"));
    // The other bills and suppliers were not touched.
    EXPECT_EQ(valueOf("SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = :KEY", BILL_A), FieldValue(-1.0));
    EXPECT_EQ(valueOf("SELECT ADVPAY FROM PROVIDER WHERE PROVIDER_ID = :KEY", SUPPLIER_B), FieldValue(-1.0));
}

TEST_F(DataTextTest, TypedTextTheEncodingCannotHoldStopsTheCommand)
{
    openForm(big5Data, false, "ServerCharSet=BIG_5\n");
    const std::string before = tableText("INSTORAGE_MASTER", "MASTERBILLID") + tableText("PAY_SUB", "TRAN_BILLID");

    type(form->Edit2, QStringLiteral("R😀"));
    const QStringList boxes = boxLines(click(form->SpeedButton3));

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("交易單號"))) << boxes[0].toStdString();
    EXPECT_EQ(tableText("INSTORAGE_MASTER", "MASTERBILLID") + tableText("PAY_SUB", "TRAN_BILLID"), before);
}

} // namespace
} // namespace tallyfix::test
