#include "ui/CloseOnSignal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace tallyfix::ui {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The socket the handler writes to; -1 while no object is installed.
volatile sig_atomic_t g_writeSocket = -1;
struct sigaction g_previous[std::size(kSignals)];

// Async-signal-safe: one write that never blocks (the socket does not wait
// when full: signals beyond what it holds are the same request anyway).
void writeSignal(int number)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    if (g_writeSocket >= 0 && ::write(g_writeSocket, &byte, 1) < 0) {
        // Full: the signals it holds already ask for the same.
    }
    errno = savedErrno;
}

} // namespace

CloseOnSignal::CloseOnSignal(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    // Without the pair (no descriptors left) the signals keep their default
    // action: the program still ends on them, only not through its window.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_sockets) != 0) {
        m_sockets[0] = m_sockets[1] = -1;
        return;
    }
    ::fcntl(m_sockets[0], F_SETFL, O_NONBLOCK);
    ::fcntl(m_sockets[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { signalArrived(); });

    g_writeSocket = m_sockets[0];
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

CloseOnSignal::~CloseOnSignal()
{
    if (m_sockets[0] < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeSocket = -1;
    delete m_notifier;  // before its socket closes
    ::close(m_sockets[0]);
    ::close(m_sockets[1]);
}

void CloseOnSignal::signalArrived()
{
    char numbers[16];
    while (::read(m_sockets[1], numbers, sizeof numbers) > 0) {
    }
    if (m_onSignal)
        m_onSignal();
}

} // namespace tallyfix::ui
