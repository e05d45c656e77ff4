#pragma once
// Ending the program on SIGTERM, SIGINT or SIGHUP the way closing its window
// ends it. A signal handler may do almost nothing, so it only writes the
// signal's number into a socket pair; the event loop reads it there and
// calls the program back, which then ends through its usual shut-down: the
// event loop returns, the data components close before the connection and
// the client library ends its own threads at the exit.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tallyfix::ui {

class CloseOnSignal : public QObject {
public:
    // From here on each of the three signals calls `onSignal` on the event
    // loop's thread, once per signal received, whatever the loop is doing
    // (a command's own loop included). One object at a time; the handlers
    // installed before are put back when it goes.
    explicit CloseOnSignal(std::function<void()> onSignal);
    ~CloseOnSignal() override;
    CloseOnSignal(const CloseOnSignal&) = delete;
    CloseOnSignal& operator=(const CloseOnSignal&) = delete;

private:
    void signalArrived();

    std::function<void()> m_onSignal;
    int m_sockets[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tallyfix::ui
