#pragma once
// The log pane's text as the program sees it: Windows-style lines, each
// ended by CR LF, in a QPlainTextEdit that shows them as lines. The pane's
// last line either ends with a line break (the document's last block is empty)
// or holds text typed without one.

#include <QString>

class QPlainTextEdit;

namespace tallyfix::ui {

// The whole text, lines joined by CR LF.
QString logPaneText(const QPlainTextEdit& pane);

// The line becomes the new last line, followed by CR LF; when the last line
// holds text without a line break, a CR LF goes first.
void appendLogPaneLine(QPlainTextEdit& pane, const QString& line);

// The whole text becomes empty.
void clearLogPane(QPlainTextEdit& pane);

} // namespace tallyfix::ui
