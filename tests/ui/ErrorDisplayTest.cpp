// The error display of the event loop: the full-stop rule, one box per error
// captioned with the application title, nothing for a silent abort, and the
// window usable afterwards.

#include "support/WindowFixture.h"

#include "data/Exception.h"
#include "ui/ErrorDisplay.h"

#include <QEvent>
#include <QLineEdit>
#include <QToolButton>

#include <stdexcept>

namespace tallyfix::test {
namespace {

TEST(FullStopRule, AddedAfterACharacterAboveTheFullStop)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Unable to Load libx.so", "Unable to Load libx.so."},
        {"Field 'x' must have a value", "Field 'x' must have a value."},
        {"Record not found or changed by another user?", "Record not found or changed by another user?."},
        {"Value:", "Value:."},
        {"Line 7", "Line 7."},
        {"廠商代號錯誤", "廠商代號錯誤."},
        {"整", "整."},
        {"𠀀", "𠀀."},  // outside the basic plane: one whole character
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(see above)", "(see above)"},
        {"ends in a space ", "ends in a space "},
        {"two lines\r\n", "two lines\r\n"},
        {"quoted 'x'", "quoted 'x'"},
        {"open (", "open ("},
        {"a, b,", "a, b,"},
        {"minus -", "minus -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ui::eventLoopErrorText(c.message), QString::fromUtf8(c.shown));
    }
}

// What leaves a piece of event handling, and the boxes shown for it.
TEST(EventLoopErrorDisplay, OneStopBoxPerErrorAndNoneForAnAbort)
{
    struct Case {
        const char* name;
        std::function<void()> handler;
        QStringList texts;
    };
    const std::vector<Case> cases = {
        {"database error", [] { throw EDatabaseError("SQLQuery1: Field 'X' not found"); },
         {"SQLQuery1: Field 'X' not found."}},
        {"conversion error", [] { throw EConvertError("'abc' is not a valid floating point value"); },
         {"'abc' is not a valid floating point value."}},
        {"other error", [] { throw std::runtime_error("小錯誤"); }, {"小錯誤."}},
        {"silent abort", [] { throw EAbort("Operation aborted"); }, {}},
        {"no error", [] {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool returned = false;
        const auto boxes = answerBoxes([&] {
            ui::handleEvent(c.handler);
            returned = true;
        });
        EXPECT_TRUE(returned);
        ASSERT_EQ(boxes.size(), static_cast<size_t>(c.texts.size()));
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].title, "test_ui");
            EXPECT_EQ(boxes[i].text, c.texts[static_cast<qsizetype>(i)]);
            EXPECT_EQ(boxes[i].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes[i].buttons, QStringList{"OK"});
        }
    }
}

// Any event's handling, not only a click: the application object catches
// what escapes and the loop goes on.
TEST(EventLoopErrorDisplay, ErrorEscapingAnyEventIsShown)
{
    class Failing : public QObject {
    public:
        int handled = 0;
        bool event(QEvent* event) override
        {
            if (event->type() != QEvent::User)
                return QObject::event(event);
            if (++handled == 1)
                throw EDatabaseError("first event failed");
            return true;
        }
    } receiver;
    const auto boxes = answerBoxes([&] {
        QEvent first(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &first);
        QEvent second(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &second);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "first event failed.");
    EXPECT_EQ(receiver.handled, 2);
}

// R4 has a payment line without an amount: "調整" stops with the
// conversion error. R1 is fine.
const char* const billData = R"SQL(
INSERT INTO INSTORAGE_MASTER VALUES ('R1', 'S1', 300, 50, 25, 25, -1);
INSERT INTO PAY_SUB VALUES ('P1', 1, 'R1', 100, NULL, NULL, 'first');
INSERT INTO INSTORAGE_MASTER VALUES ('R4', 'S1', 100, 0, 0, 0, 7);
INSERT INTO PAY_SUB VALUES ('P2', 2, 'R4', NULL, NULL, NULL, NULL);
)SQL";

class ClickErrorTest : public WindowFixture {};

TEST_F(ClickErrorTest, FailedCommandShowsOneBoxAndTheWindowStaysUsable)
{
    openForm(billData);
    type(form->Edit2, "R4");
    const auto boxes = click(form->SpeedButton3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "test_ui");
    // Ends in ")", which is below the full stop: shown unchanged.
    EXPECT_EQ(boxes[0].text, "Could not convert variant of type (Null) into type (Double)");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});

    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Edit2->text(), "R4");
    type(form->Edit2, "R1");
    EXPECT_TRUE(click(form->SpeedButton3).empty());
    EXPECT_EQ(form->logText(), "100\r\n");
}

} // namespace
} // namespace tallyfix::test
