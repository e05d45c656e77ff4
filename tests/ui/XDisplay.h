#pragma once
// The real program as a process, and a private X display (Xvfb) to show its
// window on: the test finds the window as a user's desktop would and closes
// it the way a window manager's close box does, drives it with the mouse and
// the keyboard (xdotool, through the X server's own input), and reads what
// the screen shows.

#include <xcb/xcb.h>

#include "support/Process.h"

#include <QImage>
#include <QPoint>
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
    // XCB_NONE when none appears within `timeoutMs` (0: none shows now).
    xcb_window_t waitForWindow(const std::string& windowClass, int timeoutMs);
    std::string title(xcb_window_t window);
    // Position on the screen and size of the window's client area.
    QRect geometry(xcb_window_t window);
    // WM_DELETE_WINDOW, as a window manager sends when the close box is clicked.
    void requestClose(xcb_window_t window);

    // The first shown top-level window captioned `title`, other than
    // `except`; XCB_NONE when none appears within `timeoutMs` (0: none shows now).
    xcb_window_t waitForTitle(const std::string& title, int timeoutMs, xcb_window_t except = XCB_NONE);
    // What the screen shows in `area` (screen coordinates).
    QImage grab(const QRect& area);

    // The keyboard's input goes to `window` (there being no window manager
    // to give it on a click), as the window system tells the program.
    void focus(xcb_window_t window);
    // The pointer moved to `point` (screen coordinates) and the left button
    // pressed and released there.
    void click(QPoint point);
    // Keys pressed and released in turn, each named as xdotool names them,
    // with its modifiers: "Tab", "ctrl+h", "shift+Down", "space".
    void keys(const std::vector<std::string>& names);
    // Typed as from the keyboard, character by character.
    void type(const std::string& text);

private:
    xcb_atom_t atom(const char* name);
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
    // The shown top-level windows, in stacking order.
    std::vector<xcb_window_t> shownWindows();
    bool shown(xcb_window_t window);
    // Runs xdotool with `arguments` on this display; fails the test when it fails.
    void xdotool(std::vector<std::string> arguments);

    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace tallyfix::test
