// The busy pointer through the real window: Qt's wait cursor while the
// connection opens and while a bill's lines are written back, and the
// normal pointer again afterwards, after a write-back the database refuses
// too.

#include "Reliability.h"
#include "support/WindowFixture.h"

#include "data/BusyIndicator.h"
#include "support/TestDatabase.h"
#include "ui/BusyCursor.h"
#include "ui/LiveCommand.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include <vector>

namespace tallyfix::test {
namespace {

// The window's wait cursor, noting the pointer it put up each time.
class WatchedCursor final : public BusyIndicator {
public:
    void begin() noexcept override
    {
        cursor_.begin();
        // Read where the pointer is set, after it has been.
        ui::postToWindowThread([this] {
            const QCursor* shown = QGuiApplication::overrideCursor();
            shapes.push_back(shown ? shown->shape() : Qt::BlankCursor);
        });
    }
    void end() noexcept override
    {
        cursor_.end();
        ++ends;
    }

    std::vector<Qt::CursorShape> shapes;
    int ends = 0;

private:
    ui::BusyCursor cursor_;
};

// Two bills of one supplier; the database refuses any change to BAD's lines.
const char* const kBills = R"SQL(
INSERT INTO INSTORAGE_MASTER VALUES ('GOOD', 'S1', 300, 0, 0, 0, -1);
INSERT INTO INSTORAGE_MASTER VALUES ('BAD', 'S1', 300, 0, 0, 0, -1);
INSERT INTO PAY_SUB VALUES ('P1', 1, 'GOOD', 100, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('P2', 1, 'GOOD', 250, NULL, NULL, NULL);
INSERT INTO PAY_SUB VALUES ('P1', 2, 'BAD', 100, NULL, NULL, NULL);
COMMIT;
CREATE EXCEPTION LINES_LOCKED 'lines of this bill are locked';
SET TERM ^;
CREATE TRIGGER PAY_SUB_LOCKED FOR PAY_SUB BEFORE UPDATE AS
BEGIN
  IF (OLD.TRAN_BILLID = 'BAD') THEN EXCEPTION LINES_LOCKED;
END^
SET TERM ;^
)SQL";

class BusyPointer : public WindowFixture {};

TEST_F(BusyPointer, WaitCursorWhileConnectingAndWritingBackRestoredOnEveryPath)
{
    TestDatabase database(kBills);
    TestDatabase::writeSettings(database.folder(), database.path());
    WatchedCursor cursor;
    const BusyIndicatorInstallation installed(cursor);
    const std::vector<Qt::CursorShape> waits(1, Qt::WaitCursor);

    openWindow(database.folder());
    EXPECT_EQ(cursor.shapes, waits) << "while connecting";
    EXPECT_EQ(cursor.ends, 1);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const struct {
        const char* bill;
        bool refused;
    } cases[] = {{"GOOD", false}, {"BAD", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bill);
        cursor.shapes.clear();
        cursor.ends = 0;
        const QStringList boxes = boxLines(runBill(c.bill));
        ASSERT_EQ(boxes.size(), c.refused ? 1 : 0) << boxes.join("\n").toStdString();
        if (c.refused)
            EXPECT_TRUE(boxes[0].contains("lines of this bill are locked")) << boxes[0].toStdString();
        EXPECT_EQ(cursor.shapes, waits) << "while writing back";
        EXPECT_EQ(cursor.ends, 1);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // The window goes while the indicator it uses is still installed.
    closeWindow();
}

} // namespace
} // namespace tallyfix::test
