#include "XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace tallyfix::test {
namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// posix_spawn's argument and environment arrays over our strings.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Our environment with `overrides` ("NAME=value") put in place.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> variables = overrides;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const auto& own : overrides)
            overridden = overridden || own.compare(0, name.size(), name) == 0;
        if (!overridden)
            variables.push_back(entry);
    }
    return variables;
}

// Open descriptors without close-on-exec (Xvfb's -displayfd pipe) are inherited.
int spawn(std::vector<std::string> argv, const std::vector<std::string>& environment,
          const std::string& logFile)
{
    std::vector<std::string> variables = environmentWith(environment);
    auto argumentPointers = pointers(argv);
    auto variablePointers = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr,
                                    argumentPointers.data(), variablePointers.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// The exit code of `pid` if it ends within `timeoutMs`; -1 otherwise.
int waitForPid(int pid, int timeoutMs, bool& ended)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ended = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 || Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void stop(int pid, bool& ended)
{
    if (pid <= 0 || ended)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ended = true;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                           const std::vector<std::string>& environment)
    : pid_(spawn(argv, environment, logFile))
{
}

ChildProcess::~ChildProcess()
{
    stop(pid_, ended_);
}

int ChildProcess::waitForExit(int timeoutMs)
{
    return pid_ > 0 && !ended_ ? waitForPid(pid_, timeoutMs, ended_) : -1;
}

XDisplay::XDisplay(int width, int height)
{
    // Xvfb picks a free display itself and writes its number into our pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    serverPid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen",
                        "0", screen},
                       {}, "/dev/null");
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    while (serverPid_ > 0 && poll(&readable, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return;
    name_ = ":" + number;
    int screenNumber = 0;
    connection_ = xcb_connect(name_.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
}

XDisplay::~XDisplay()
{
    if (connection_)
        xcb_disconnect(connection_);
    bool ended = false;
    if (serverPid_ > 0) {
        kill(serverPid_, SIGTERM);
        if (waitForPid(serverPid_, 3000, ended) < 0)
            stop(serverPid_, ended);
    }
}

xcb_atom_t XDisplay::atom(const char* name)
{
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string XDisplay::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, type, 0, 1024), nullptr));
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_window_t XDisplay::waitForWindow(const std::string& windowClass, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
        const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        for (int i = 0; i < count; ++i) {
            // WM_CLASS holds the instance name and the class name, each ended by NUL.
            const std::string wmClass = property(children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            const size_t split = wmClass.find('\0');
            if (split == std::string::npos || wmClass.compare(split + 1, std::string::npos, windowClass + '\0') != 0)
                continue;
            ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return children[i];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return XCB_NONE;
}

std::string XDisplay::title(xcb_window_t window)
{
    return property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
}

QRect XDisplay::geometry(xcb_window_t window)
{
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
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

} // namespace tallyfix::test
