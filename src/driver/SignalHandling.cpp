/*
 * Saves how SIGINT and SIGTERM are handled on construction and puts back, on destruction, a
 * handler that changed meanwhile, so the object must live around the client call.
 */
#include "driver/SignalHandling.h"

namespace tallyfix::dbx::fb {

#ifndef _WIN32

ProgramSignalHandling::ProgramSignalHandling() noexcept
{
    for (int i = 0; i < 2; ++i)
        m_known[i] = ::sigaction(kSignals[i], nullptr, &m_saved[i]) == 0;
}

ProgramSignalHandling::~ProgramSignalHandling()
{
    for (int i = 0; i < 2; ++i) {
        struct sigaction now {};
        // A signal whose handling could not be read is left alone.
        if (!m_known[i] || ::sigaction(kSignals[i], nullptr, &now) != 0)
            continue;
        if (now.sa_handler != m_saved[i].sa_handler || (now.sa_flags & SA_SIGINFO) != (m_saved[i].sa_flags & SA_SIGINFO))
            ::sigaction(kSignals[i], &m_saved[i], nullptr);
    }
}

#else

ProgramSignalHandling::ProgramSignalHandling() noexcept = default;
ProgramSignalHandling::~ProgramSignalHandling() = default;

#endif

} // namespace tallyfix::dbx::fb
