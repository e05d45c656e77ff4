// The log pane's two operations on the real Memo1: append a line (CR LF
// after it; one before it when the last line holds typed text without a line
// break) and clear; what the user typed first is typed with the keyboard.

#include "support/WindowFixture.h"

#include <QPlainTextEdit>
#include <QTest>

namespace tallyfix::test {
namespace {

class LogPaneTest : public WindowFixture {};

TEST_F(LogPaneTest, AppendAndClear)
{
    struct Case {
        const char* typed;        // "\n" is the Enter key
        std::vector<const char*> steps;  // a line to append, or nullptr to clear
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", {"25"}, "25\r\n"},
        {"", {"25", "7"}, "25\r\n7\r\n"},
        {"", {"-1234.5", "餘額 0"}, "-1234.5\r\n餘額 0\r\n"},
        {"", {""}, "\r\n"},
        {"", {"", "8"}, "\r\n8\r\n"},
        {"abc", {"9"}, "abc\r\n9\r\n"},
        {"abc\n", {"9"}, "abc\r\n9\r\n"},
        {"abc\n\n", {"9"}, "abc\r\n\r\n9\r\n"},
        {"", {nullptr}, ""},
        {"", {"1", "2", nullptr}, ""},
        {"typed\nmore", {nullptr, "3"}, "3\r\n"},
    };
    openForm();
    QPlainTextEdit* memo = form->Memo1;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf8(c.typed).toStdString() + " -> " + c.text);
        memo->setPlainText(QString());
        memo->setFocus();
        const QStringList parts = QString::fromUtf8(c.typed).split('\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, parts[i]);
        }
        for (const char* step : c.steps) {
            if (step)
                form->appendLogLine(step);
            else
                form->clearLog();
        }
        EXPECT_EQ(form->logText(), QString::fromUtf8(c.text));
    }
}

} // namespace
} // namespace tallyfix::test
