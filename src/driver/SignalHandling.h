#pragma once
// The program's own handling of SIGINT and SIGTERM, kept across a call into
// the client library. Firebird's client installs handlers of its own at its
// first use; they answer these signals with a shut-down thread of its own
// (fb_shutdown), which may still be at work when the program, having ended
// on the signal as it chose, exits: the thread then crashes in the library
// being unloaded. Nothing is kept on Windows, where the client installs no
// such handlers.

#ifndef _WIN32
#include <signal.h>
#endif

namespace tallyfix::dbx::fb {

class ProgramSignalHandling {
public:
    // Notes how the program handles the signals now.
    ProgramSignalHandling() noexcept;
    // Puts back whatever the client changed of that.
    ~ProgramSignalHandling();
    ProgramSignalHandling(const ProgramSignalHandling&) = delete;
    ProgramSignalHandling& operator=(const ProgramSignalHandling&) = delete;

#ifndef _WIN32
private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
    struct sigaction m_saved[2];
    bool m_known[2] = {false, false};
#endif
};

} // namespace tallyfix::dbx::fb
