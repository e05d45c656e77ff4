/*
 * Runs a private Xvfb server and watches and drives the windows on it. Queries, captures and the
 * close request go over one xcb connection, while mouse and keyboard input is sent by separate
 * xdotool processes that find the server through its display name. The constructor can give up
 * half-way, so running() has to be checked first: the xcb methods use the connection and the
 * screen without testing them. Searches for a window ask the server again every 50 ms until a
 * match or the deadline.
 */
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace tallyfix::test {
namespace {

using Clock = std::chrono::steady_clock;

// xcb hands over its replies as malloc'ed memory that the caller owns, so they are released with
// free, not delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

} // namespace

XDisplay::XDisplay(int width, int height)
{
    // Xvfb picks a free display itself and writes its number into our pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // Only the read end is closed on exec. The write end stays inheritable, because Xvfb is given
    // its number on the command line.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                 "-screen", "0", screen},
        "/dev/null");
    // With our copy of the write end closed, a server that dies early gives end of file here,
    // instead of leaving the loop below to wait out its timeout.
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    // Reads byte by byte up to the newline, waiting at most ten seconds for each: "99" and a
    // newline give the name ":99". No digits at all leave the object not running.
    while (server_->started() && poll(&readable, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return;
    name_ = ":" + number;
    int screenNumber = 0;
    connection_ = xcb_connect(name_.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, and that object must still be released.
    // Setting the pointer to null makes running() false and keeps the destructor from releasing it
    // again.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    // This points into the connection's own setup data, so it is valid only until the disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
}

XDisplay::~XDisplay()
{
    // The client side is closed before its server is stopped. Either part may be missing after a
    // constructor that gave up.
    if (connection_)
        xcb_disconnect(connection_);
    if (server_)
        server_->stop(std::chrono::seconds(3));
}

xcb_atom_t XDisplay::atom(const char* name)
{
    // The 0 means that the atom is created when no client has named it yet, so an unknown name
    // does not come back as none.
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string XDisplay::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    // The length limit counts 32-bit units, so at most 4096 bytes are read. A property that is
    // absent or of another type has an empty value.
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, type, 0, 1024), nullptr));
    if (!reply)
        return {};
    // The length is passed along because the value has no terminator of its own and may hold NULs,
    // as WM_CLASS does.
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> XDisplay::shownWindows()
{
    std::vector<xcb_window_t> windows;
    // Only direct children of the root are listed, which is where a program's windows stay when no
    // window manager puts frames around them.
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    for (int i = 0; i < count; ++i)
        if (shown(children[i]))
            windows.push_back(children[i]);
    return windows;
}

bool XDisplay::shown(xcb_window_t window)
{
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // A window may vanish between the tree query and this one; it then has no attributes and
    // counts as not shown.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t XDisplay::waitForWindow(const std::string& windowClass, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const xcb_window_t window : shownWindows()) {
            // WM_CLASS holds the instance name and the class name, each ended by NUL.
            const std::string wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            const size_t split = wmClass.find('\0');
            // The closing NUL is part of the comparison, so the whole class name must match: for
            // "a\0Mytool\0" the split is at 1 and the rest equals "Mytool\0", while "Mytool2\0"
            // would not.
            if (split != std::string::npos && wmClass.compare(split + 1, std::string::npos, windowClass + '\0') == 0)
                return window;
        }
        // Tested after the search, so a timeout of 0 still looks once.
        if (Clock::now() >= deadline)
            return XCB_NONE;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

xcb_window_t XDisplay::waitForTitle(const std::string& windowTitle, int timeoutMs, xcb_window_t except)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const xcb_window_t window : shownWindows())
            if (window != except && title(window) == windowTitle)
                return window;
        if (Clock::now() >= deadline)
            return XCB_NONE;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string XDisplay::title(xcb_window_t window)
{
    return property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
}

QRect XDisplay::geometry(xcb_window_t window)
{
    // X gives the position relative to the parent, which for a top-level window is the root, hence
    // screen coordinates.
    ReplyPtr<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
}

void XDisplay::requestClose(xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    // xcb only queues requests, and nothing here waits for a reply that would push them out.
    xcb_flush(connection_);
}

QImage XDisplay::grab(const QRect& area)
{
    ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr));
    // Xvfb's 24-bit screen holds a pixel in 32 bits, blue first: Qt's RGB32.
    if (!reply || reply->depth != 24
        || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
        return {};
    const QImage view(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4,
                      QImage::Format_RGB32);
    // The view borrows the reply's pixels, which are freed on return, so the caller needs a deep
    // copy.
    return view.copy();
}

void XDisplay::xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    std::string command;
    for (const std::string& argument : arguments)
        command += argument + " ";
    // ASSERT_EQ needs a function returning void, and it leaves only this one: the failure is
    // recorded against the running test.
    ASSERT_EQ(runProcess(arguments, "/dev/null", {"DISPLAY=" + name_}, {}, std::chrono::seconds(30)), 0)
        << command;
}

void XDisplay::focus(xcb_window_t window)
{
    // --sync waits until the focus has moved, so that keys sent next reach this window.
    xdotool({"windowfocus", "--sync", std::to_string(window)});
}

void XDisplay::click(QPoint point)
{
    // The server takes the move and the click in turn, so the click lands
    // at the new place; xdotool's --sync would wait for a move that never
    // comes when the pointer is there already.
    xdotool({"mousemove", std::to_string(point.x()), std::to_string(point.y()), "click", "1"});
}

void XDisplay::keys(const std::vector<std::string>& names)
{
    std::vector<std::string> arguments{"key", "--delay", "20"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    xdotool(arguments);
}

void XDisplay::type(const std::string& text)
{
    xdotool({"type", "--delay", "20", text});
}

} // namespace tallyfix::test
