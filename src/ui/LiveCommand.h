#pragma once
// A command of the window run so that the window stays alive: the work runs
// on a thread of its own while the window's thread goes on repainting and
// answering the window system, and the operator's input stays out of it.

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

class QAbstractButton;
class QWidget;

namespace tallyfix::ui {

class LiveCommand : public QObject {
public:
    // window: the window whose input is held back while the work runs, with
    // that of the windows it owns.
    // onEscape: called on the window's thread when the operator presses Esc,
    // the only key a running command takes.
    LiveCommand(QWidget& window, std::function<void()> onEscape);
    ~LiveCommand() override;

    // Runs the work on its own thread and returns when it has ended, raising
    // its error here. Meanwhile events are processed: paints, timers and the
    // window manager's pings are answered; keys, edits and wheel turns meant
    // for the window are dropped; a click on one of its buttons and a request
    // to close it are kept and take effect once the work has ended. The work
    // reaches the window only through postToWindowThread.
    void run(const std::function<void()>& work);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void postToWindowThread(std::function<void()> fn);

    bool belongsToWindow(QObject* object) const;
    void replayHeldBack();
    void post(std::function<void()> fn);
    void runPosted();

    QWidget& m_window;
    std::function<void()> m_onEscape;
    std::vector<QAbstractButton*> m_clicked;  // released on while the work ran
    QAbstractButton* m_pressed = nullptr;
    bool m_closeAsked = false;
    // Calls the work queued for the window, run in batches (see run).
    std::mutex m_postedMutex;
    std::vector<std::function<void()>> m_posted;
};

// Queues fn to the window's thread without waiting for it (at once when
// called there). Queued calls run in the order they were queued, and all of
// them before LiveCommand::run returns; those of a command's work run in
// batches a few times a second.
void postToWindowThread(std::function<void()> fn);

} // namespace tallyfix::ui
