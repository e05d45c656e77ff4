/*
 * Finds the shared test server's address in the environment and runs private servers through
 * scripts/fbserver. A PrivateServer hands its folder to the script with each command, then reads
 * back the port and process id files found there, so the folder has to outlive the server.
 */
#include "support/TestServer.h"

#include "support/Process.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tallyfix::test {

std::string serverAddress()
{
    const char* address = std::getenv("TALLYFIX_TEST_SERVER");
    return address ? address : "";
}

PrivateServer::PrivateServer() : folder_(makeTempFolder("tallyfix-fbserver"))
{
    try {
        script("start");
        std::string port = readTextFile(folder_ + "/port");
        while (!port.empty() && (port.back() == '\n' || port.back() == '\r'))
            port.pop_back();
        if (port.empty())
            throw std::runtime_error("the test server reported no port");
        address_ = "127.0.0.1/" + port;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

PrivateServer::~PrivateServer()
{
    // An exception leaving a destructor would end the test program, so a failed stop is swallowed.
    // The stop comes before the removal because the script works on that folder.
    try {
        script("stop");
    } catch (const std::exception&) {
        // Nothing more to do at the end of a test.
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PrivateServer::restart() { script("restart"); }

int PrivateServer::processId() const
{
    const std::string pid = readTextFile(folder_ + "/server.pid");
    // std::stoi stops at the first character that is not a digit, so a line break after the number
    // does no harm. A missing or empty file gives -1.
    return pid.empty() ? -1 : std::stoi(pid);
}

void PrivateServer::script(const std::string& command)
{
    const std::string log = folder_ + "/" + command + ".log";
    if (runProcess({TALLYFIX_SOURCE_DIR "/scripts/fbserver", command, folder_}, log) != 0)
        throw std::runtime_error("scripts/fbserver " + command + " failed:\n" + readTextFile(log));
}

} // namespace tallyfix::test
