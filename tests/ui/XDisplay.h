#pragma once
// The real program as a process, and a private X display (Xvfb) to show its
// window on: the test finds the window as a user's desktop would and closes
// it the way a window manager's close box does.

#include <xcb/xcb.h>

#include "support/Process.h"

#include <QRect>

#include <memory>

#include <string>
#include <vector>

namespace tallyfix::test {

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

    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace tallyfix::test
