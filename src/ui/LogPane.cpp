#include "ui/LogPane.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tallyfix::ui {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The document keeps lines as blocks: every kind of line break becomes one
// block separator.
QString documentLines(QString text)
{
    text.replace(kCrLf, QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

QString logPaneText(const QPlainTextEdit& pane)
{
    return pane.toPlainText().replace(QLatin1Char('\n'), kCrLf);
}

void appendLogPaneLine(QPlainTextEdit& pane, const QString& line)
{
    QTextDocument* document = pane.document();
    QString insertion;
    // Text typed without a line break on the last line is closed first.
    if (!document->lastBlock().text().isEmpty())
        insertion += QLatin1Char('\n');
    insertion += documentLines(line) + QLatin1Char('\n');

    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(insertion);
}

void clearLogPane(QPlainTextEdit& pane)
{
    if (!pane.document()->isEmpty())
        pane.clear();
}

} // namespace tallyfix::ui
