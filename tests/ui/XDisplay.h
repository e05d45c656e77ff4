#pragma once
// The real program as a process, and a private X display (Xvfb) to show its
// window on: the test finds the window as a user's desktop would and closes
// it the way a window manager's close box does.

#include <xcb/xcb.h>

#include <QRect>

#include <string>
#include <vector>

namespace tallyfix::test {

// A child process with stdout and stderr in one log file; killed when the
// object goes while it still runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                 const std::vector<std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code once it ended within `timeoutMs`; -1 when still running
    // then (or killed by a signal).
    int waitForExit(int timeoutMs);

private:
    int pid_ = -1;
    bool ended_ = false;
};

class XDisplay {
public:
    // Starts Xvfb on a free display with one screen of the given size.
    XDisplay(int width, int height);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool running() const { return connection_ != nullptr; }
    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

    // The first shown top-level window whose WM_CLASS class is `windowClass`;
    // XCB_NONE when none appears within `timeoutMs`.
    xcb_window_t waitForWindow(const std::string& windowClass, int timeoutMs);
    std::string title(xcb_window_t window);
    // Position on the screen and size of the window's client area.
    QRect geometry(xcb_window_t window);
    // WM_DELETE_WINDOW, as a window manager sends when the close box is clicked.
    void requestClose(xcb_window_t window);

private:
    xcb_atom_t atom(const char* name);
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);

    int serverPid_ = -1;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace tallyfix::test
