#pragma once
// The error display of the event loop: an error that leaves a click handler
// (or any other event handling) is shown in a box captioned with the
// application title, and the loop goes on. Qt does not carry exceptions
// through its event loop, so every handler of ours runs inside handleEvent(),
// and TallyfixApplication::notify catches whatever still escapes an event.

#include <QApplication>
#include <QString>

#include <exception>
#include <string>

namespace tallyfix::ui {

// The text the box shows: the message, with "." appended when it is not
// empty and the code of its last whole character is greater than that of
// the full stop (so "?", ":", digits, letters and Chinese characters get one;
// ".", " ", a line break, "!", "'", "(", ")", "," and "-" do not).
// The message is a byte string in the process's 8-bit encoding.
QString eventLoopErrorText(const std::string& message);

// Shows the error: nothing for EAbort, otherwise the critical box with one
// "OK" button, modal to the whole program, captioned with the application
// title: QGuiApplication::applicationDisplayName(), which is the application
// name the program sets from its file's name (no display name is set).
void showEventLoopError(const std::exception& error);
// An error of no known kind: shown with an empty message.
void showUnknownEventLoopError();

// Runs one piece of event handling; whatever error leaves it goes to the
// error display and is not rethrown, so the event loop goes on.
template <class Handler>
void handleEvent(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        showEventLoopError(error);
    } catch (...) {
        showUnknownEventLoopError();
    }
}

// The application object: catches what escapes the handling of any event
// and hands it to the error display of the event loop.
class TallyfixApplication : public QApplication {
public:
    TallyfixApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tallyfix::ui
