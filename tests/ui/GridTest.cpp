// The grid over a really opened ClientDataSet1: columns from the fields, cell
// texts, the indicator, following the cache by itself, editing, inserting and
// deleting in the cache only, and column sizes and moves that last.

#include "support/WindowFixture.h"

#include "data/ClientDataSet.h"
#include "data/SQLDataSet.h"
#include "ui/DBGrid.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

namespace tallyfix::test {
namespace {

// Seeds a fresh database, opens a ClientDataSet1 over it and compares what DBGrid1's model shows
// with what the cache and the database hold. SetUp loads the rows and keeps pointers to the grid,
// its model and the cache; a test has to call openBills before bill cells exist. Changes go in
// through the cache, the model or keys sent to the grid, and are read back as cell texts, as cache
// state and by separate queries. The bills are inserted as B2, B1, B3, so it is the query's ORDER
// BY that makes B1 row 0.
const char* const billData = R"SQL(
INSERT INTO PROVIDER VALUES ('A1', 'Supplier', 5000, 0);
INSERT INTO PROVIDER VALUES ('C1', 'No bills', 0, 0);
INSERT INTO PAY_MASTER VALUES ('B2', 'A1', NULL, 0, 15000, 0, 0, 0, 0, 13500, 0, 0, 0, 0);
INSERT INTO PAY_MASTER VALUES ('B1', 'A1', 'PJ-1', 1000.5, 0, NULL, 0, 0, 200, 10200, -3.25, 0, 0, 0.02);
INSERT INTO PAY_MASTER VALUES ('B3', 'A1', 'PJ-2', 0, 0, 8000, 0, 1000, 0, 9000, 0, 0, 0, 0);
)SQL";

// The order of the select list is the order of the grid's columns, so a field added or moved here
// shifts the positions in Column and the expected titles. SUM_PATCH and COVER_PAY are constants
// cast to a type, 0 and 7, and not columns of a table.
std::string billQuery(const char* supplier)
{
    return std::string(
               "SELECT PAY_MASTER.MASTERBILLID, PAY_MASTER.PROVIDER_ID, PAY_MASTER.PROJ_ID,\r\n"
               "PROVIDER.BEFORE_ADVPAY, PAY_MASTER.CASH_AMT, PAY_MASTER.PAGE_AMT, PAY_MASTER.BANK_IO,\r\n"
               "PAY_MASTER.PRE_PAY, PAY_MASTER.TAKE_PRE, PAY_MASTER.TOT_DISCOUNT, PAY_MASTER.TOT_PATCH,\r\n"
               "CAST(0 AS DOUBLE PRECISION) AS SUM_PATCH, PAY_MASTER.TOT_NPAY, PAY_MASTER.OVER_PAY,\r\n"
               "PAY_MASTER.TOTAL_PLUS, PAY_MASTER.MONTHCASH_DIS, CAST(7 AS INTEGER) AS COVER_PAY\r\n"
               "FROM PAY_MASTER INNER JOIN PROVIDER ON PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID\r\n"
               "WHERE PAY_MASTER.PROVIDER_ID = '")
        + supplier + "'\r\nORDER BY PAY_MASTER.MASTERBILLID";
}

// Zero-based positions in billQuery's select list, naming just the fields the tests address. They
// hold while the fields keep their opening order: once a test moves MASTERBILLID to 2, only
// positions from 3 on still mean the same field.
enum Column { MASTERBILLID = 0, PROJ_ID = 2, BEFORE_ADVPAY = 3, CASH_AMT = 4, BANK_IO = 6, PRE_PAY = 7,
              TOT_NPAY = 12, COVER_PAY = 16 };

class GridTest : public WindowFixture {
protected:
    void SetUp() override
    {
        openForm(billData);
        grid = form->DBGrid1;
        model = grid->model();
        cache = form->ClientDataSet1;
    }
    void openBills(const char* supplier = "A1")
    {
        // Closing first lets a test call this again on an open cache to switch supplier or to
        // reopen the same one.
        cache->Close();
        cache->setCommandText(billQuery(supplier));
        cache->Open();
    }
    // A null value turns into an empty string here, so "" stands for a null field as well as for a
    // cell without data.
    QString cell(int row, int column) const { return model->data(model->index(row, column)).toString(); }
    QString indicator(int row) const { return model->headerData(row, Qt::Vertical).toString(); }
    QString title(int column) const { return model->headerData(column, Qt::Horizontal).toString(); }
    // PRE_PAY of a bill as the database holds it.
    std::string storedPrePay(const char* bill)
    {
        // A query of its own on the form's connection reads the table itself, so edits that are
        // only in the cache do not show. A missing bill gives "gone", which keeps a deleted row
        // apart from one holding zero.
        TSQLQuery query("Check", form->SQLConnection1);
        query.SQL.Add(std::string("SELECT PRE_PAY FROM PAY_MASTER WHERE MASTERBILLID = '") + bill + "'");
        query.Open();
        return query.Eof() ? "gone" : query.Field(0).text();
    }
    std::string billCount()
    {
        TSQLQuery query("Count", form->SQLConnection1);
        query.SQL.Add("SELECT COUNT(*) FROM PAY_MASTER");
        query.Open();
        return query.Field(0).text();
    }

    ui::TDBGrid* grid = nullptr;
    QAbstractItemModel* model = nullptr;
    TClientDataSet* cache = nullptr;
};

TEST_F(GridTest, OneColumnPerFieldWithTitleWidthAndAlignment)
{
    openBills();
    struct Case {
        const char* title;
        int displayWidth;
        Qt::Alignment alignment;
    };
    const Case columns[] = {
        {"沖帳單號", 19, Qt::AlignLeft}, {"廠商代號", 9, Qt::AlignLeft},
        {"專案代號", 19, Qt::AlignLeft}, {"期初預付", 10, Qt::AlignRight},
        {"付現金額", 12, Qt::AlignRight}, {"支票金額", 12, Qt::AlignRight},
        {"匯款金額", 12, Qt::AlignRight}, {"預付金額", 12, Qt::AlignRight},
        {"取用預付", 12, Qt::AlignRight}, {"折讓金額", 12, Qt::AlignRight},
        {"總沖帳額", 12, Qt::AlignRight}, {"沖銷金額", 12, Qt::AlignRight},
        {"未付金額", 12, Qt::AlignRight}, {"溢付金額", 12, Qt::AlignRight},
        {"加減項", 12, Qt::AlignRight},   {"折扣率", 12, Qt::AlignRight},
        {"累計預付", 12, Qt::AlignRight},
    };
    ASSERT_EQ(model->columnCount(), 17);
    // Display widths count characters, so the expected pixels are digits of the grid's font plus
    // 4. The title is measured in the header's own font, which may differ.
    const int digit = grid->fontMetrics().horizontalAdvance('0');
    const QFontMetrics titleFont = grid->horizontalHeader()->fontMetrics();
    for (int i = 0; i < 17; ++i) {
        const Case& c = columns[i];
        SCOPED_TRACE(c.title);
        EXPECT_EQ(title(i), QString::fromUtf8(c.title));
        const int titleWidth = titleFont.horizontalAdvance(QString::fromUtf8(c.title)) + 4;
        // The wider of contents and title wins. With a digit of 7 pixels, display width 19 gives
        // 19 * 7 + 4 = 137; a title of 48 pixels needs only 52, so 137 stands. At width 9 the
        // contents need 67.
        EXPECT_EQ(grid->columnWidth(i), std::max(c.displayWidth * digit + 4, titleWidth));
        const auto cellAlignment = model->data(model->index(0, i), Qt::TextAlignmentRole).value<Qt::Alignment>();
        // The mask drops any vertical alignment bits, so only left or right is compared.
        EXPECT_EQ(cellAlignment & Qt::AlignHorizontal_Mask, c.alignment);
        const auto titleAlignment = model->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
        // Titles stay left-aligned even over the right-aligned number columns.
        EXPECT_EQ(titleAlignment & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }
    EXPECT_EQ(grid->font(), form->font());
}

TEST_F(GridTest, CellsShowDisplayTextsAndNullsEmpty)
{
    openBills();
    ASSERT_EQ(model->rowCount(), 3);
    struct Case {
        int row;
        int column;
        const char* text;
    };
    // Covers a null number (BANK_IO of B1) and a null text (PROJ_ID of B2), both shown empty,
    // beside a fraction, a negative amount, a joined PROVIDER value and the constant 7.
    const Case cells[] = {
        {0, MASTERBILLID, "B1"}, {0, PROJ_ID, "PJ-1"},   {0, BEFORE_ADVPAY, "5000"},
        {0, CASH_AMT, "1000.5"}, {0, BANK_IO, ""},       {0, TOT_NPAY, "-3.25"},
        {0, COVER_PAY, "7"},     {1, MASTERBILLID, "B2"}, {1, PROJ_ID, ""},
        {2, MASTERBILLID, "B3"}, {2, BANK_IO, "8000"},
    };
    for (const Case& c : cells) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cell(c.row, c.column), QString::fromUtf8(c.text));
    }
}

TEST_F(GridTest, FollowsOpenCloseAndAnEmptyResult)
{
    openBills("C1");
    EXPECT_EQ(model->columnCount(), 17);
    // C1 has no bills, yet the grid keeps one blank row under the full set of titles, so a row
    // count of 1 does not prove there is a record.
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, MASTERBILLID), "");
    EXPECT_EQ(title(0), QStringLiteral("沖帳單號"));

    openBills("A1");
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(cell(2, MASTERBILLID), "B3");

    cache->Close();
    // A closed cache leaves one untitled column, 64 pixels wide, and one row, in place of the 17
    // fields.
    EXPECT_EQ(model->columnCount(), 1);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(title(0), "");
    EXPECT_EQ(grid->columnWidth(0), 64);
}

TEST_F(GridTest, IndicatorAndCurrentCellFollowMovesEditsAndPosts)
{
    openBills();
    EXPECT_NE(indicator(0), "");
    EXPECT_EQ(indicator(1), "");
    const QString browsing = indicator(0);

    // The indicator is asked from the model and moves at once, while the view's current cell needs
    // a turn of the event loop, hence processEvents before currentIndex is read.
    cache->Next();
    EXPECT_EQ(indicator(0), "");
    EXPECT_EQ(indicator(1), browsing);
    QCoreApplication::processEvents();  // the current cell follows once the loop runs
    EXPECT_EQ(grid->currentIndex().row(), 1);

    // Set up before Edit, so signals from Edit and from the new value both count. The check below
    // asks for at least one and does not fix how many a change sends.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    cache->Edit();
    EXPECT_NE(indicator(1), browsing);
    cache->FieldByName("PRE_PAY").setValue(FieldValue(12.5));
    // The new value shows while the row is still being edited, before Post.
    EXPECT_EQ(cell(1, PRE_PAY), "12.5");
    EXPECT_GE(changed.count(), 1);
    cache->Post();
    EXPECT_EQ(indicator(1), browsing);
    EXPECT_EQ(cell(1, PRE_PAY), "12.5");

    cache->Next();
    cache->Next();  // past the last row: the last row stays current
    EXPECT_EQ(indicator(2), browsing);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->currentIndex().row(), 2);
    // Post ended in the cache: the database still has the 0 B2 was inserted with.
    EXPECT_EQ(storedPrePay("B2"), "0");
}

// A cell typed into goes to the cache; choosing another row posts it there;
// nothing reaches the database.
TEST_F(GridTest, EditingACellChangesTheCacheOnly)
{
    openBills();
    const QModelIndex prePay = model->index(1, PRE_PAY);
    EXPECT_TRUE(model->flags(prePay) & Qt::ItemIsEditable);
    // The cache is on row 0 when row 1 is typed into, so setData has to move the record there and
    // start the edit by itself, without raising a message box.
    EXPECT_TRUE(answerBoxes([&] { model->setData(prePay, "99.5"); }).empty());
    EXPECT_EQ(cache->RecNo(), 1);
    EXPECT_EQ(cache->State(), DataSetState::Edit);
    EXPECT_EQ(cell(1, PRE_PAY), "99.5");

    // Leaving the row posts the pending edit: record 0 becomes current, the state returns to
    // Browse and the cache counts one change.
    grid->setCurrentIndex(model->index(0, PRE_PAY));
    EXPECT_EQ(cache->RecNo(), 0);
    EXPECT_EQ(cache->State(), DataSetState::Browse);
    EXPECT_EQ(cache->ChangeCount(), 1);
    EXPECT_EQ(cell(1, PRE_PAY), "99.5");
    EXPECT_EQ(storedPrePay("B2"), "0");

    // Text that is no number brings up one message box, and the cell keeps the 1000.5 it had.
    const auto boxes = answerBoxes([&] { model->setData(model->index(0, CASH_AMT), "abc"); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'abc' is not a valid floating point value.");
    EXPECT_EQ(cell(0, CASH_AMT), "1000.5");
}

TEST_F(GridTest, InsertAndConfirmedDeleteWorkInTheCacheOnly)
{
    openBills();
    grid->setFocus();
    grid->setCurrentIndex(model->index(1, 0));

    // Insert adds a row, 3 to 4, and Escape drops it again before anything is posted.
    QTest::keyClick(grid, Qt::Key_Insert);
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(cache->State(), DataSetState::Insert);
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_EQ(model->rowCount(), 3);

    // Selects B2 again, so the delete aims at it whatever row Escape left current.
    grid->setCurrentIndex(model->index(1, 0));
    auto boxes = answerBoxes([&] { QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier); },
                             QMessageBox::Cancel);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Delete record?");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].buttons, QStringList({"OK", "Cancel"}));
    EXPECT_EQ(model->rowCount(), 3);

    // Without an answer argument answerBoxes uses its default, and this time the row goes. B1 and
    // B3 close up to rows 0 and 1, while the table still counts three bills.
    boxes = answerBoxes([&] { QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier); });
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(cell(0, MASTERBILLID), "B1");
    EXPECT_EQ(cell(1, MASTERBILLID), "B3");
    EXPECT_EQ(billCount(), "3");
}

// Resizing a column changes its field's display width, moving one moves the
// field; both outlast closing and reopening.
TEST_F(GridTest, ColumnSizesAndMovesLastAcrossReopening)
{
    openBills();
    QHeaderView* titles = grid->horizontalHeader();
    const int digit = grid->fontMetrics().horizontalAdvance('0');
    // The width rule run backwards: 30 digits plus 4 pixels must come back as a display width of
    // 30.
    titles->resizeSection(BEFORE_ADVPAY, 30 * digit + 4);
    EXPECT_EQ(form->ClientDataSet1BEFORE_ADVPAY->DisplayWidth, 30);

    // Moving 0 to 2 makes the order PROVIDER_ID, PROJ_ID, MASTERBILLID. The cache's field list
    // changes too, so the model's column 2 is now the bill number. BEFORE_ADVPAY at 3 lies beyond
    // the move and keeps its index.
    titles->moveSection(MASTERBILLID, 2);
    EXPECT_EQ(cache->Fields()[2], form->ClientDataSet1MASTERBILLID);
    EXPECT_EQ(title(2), QStringLiteral("沖帳單號"));
    EXPECT_EQ(cell(0, 2), "B1");

    openBills();
    EXPECT_EQ(title(2), QStringLiteral("沖帳單號"));
    EXPECT_EQ(title(0), QStringLiteral("廠商代號"));
    EXPECT_EQ(cell(1, 2), "B2");
    EXPECT_EQ(grid->columnWidth(BEFORE_ADVPAY), 30 * digit + 4);
}

} // namespace
} // namespace tallyfix::test
