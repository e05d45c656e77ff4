/*
 * Answers the boundary's connection calls by passing them to a Session, and holds the exported C
 * entry point. Operations that can fail go through guarded(), mostly by way of run(), which turns
 * exceptions into a Status and keeps the message and codes in last_. Host and port are only stored
 * by setOption() and read in connect(), so they must be set before it. The entry point loads the
 * client library into a ClientApi and wraps it in a Driver, which hands that same ClientApi to its
 * connections.
 */
#include "driver/Connection.h"

#include "dbx/DatabaseAddress.h"
#include "dbx/Text.h"
#include "driver/Command.h"
#include "driver/Failure.h"
#include "driver/LockFolder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <type_traits>

namespace tallyfix::dbx::fb {
namespace {

// Ignores case and surrounding blanks: " True " is on, while any other word, "1" included, is off
// without an error.
bool isTrue(const std::string& value)
{
    std::string word = trimmed(value);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word == "true";
}

// Both limits are inclusive. Empty text, a number too big for int and trailing characters all
// throw: for "30s" parsing stops at the "s", so end is not the end of the text.
int wholeNumber(const std::string& value, int low, int high)
{
    const std::string text = trimmed(value);
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < low || number > high)
        throw DriverError(InvalidParam, "Invalid setting value '" + value + "'");
    return number;
}

} // namespace

// A failure whose codes say the attachment is gone also marks the session lost. A success leaves
// the previous failure in last_.
template <typename Body>
Status Connection::run(Body&& body)
{
    return guarded(last_, std::forward<Body>(body), [this] { session_->markConnectionLost(); });
}

Status Connection::setOption(Option option, const std::string& value)
{
    Settings& settings = session_->settings();
    return run([&] {
        switch (option) {
        case Option::RoleName:
            settings.roleName = trimmed(value);
            break;
        case Option::ServerCharSet:
            settings.charSet = trimmed(value);
            break;
        case Option::SqlDialect:
            settings.dialect = wholeNumber(value, 1, 3);
            break;
        case Option::ConnectionTimeout:
            // Seconds, up to one day (86400).
            settings.connectTimeout = wholeNumber(value, 0, 3600 * 24);
            break;
        case Option::LockTimeout:
            settings.lockTimeout = wholeNumber(value, 0, 3600 * 24 * 365);
            break;
        case Option::WaitOnLocks:
            settings.waitOnLocks = isTrue(value);
            break;
        case Option::CommitRetain:
            settings.commitRetain = isTrue(value);
            break;
        case Option::Isolation: {
            const std::string text = trimmed(value);
            if (text != "0" && text != "1" && text != "2")
                throw DriverError(InvalidIsolationLevel, "Unknown isolation level '" + value + "'");
            // The check above leaves exactly one digit, so '2' - '0' gives 2, the number Isolation
            // uses for DirtyRead.
            settings.isolation = text[0] - '0';
            break;
        }
        case Option::HostName:
            hostName_ = value;
            break;
        case Option::ServerPort:
            serverPort_ = value;
            break;
        default:
            // The others have no Firebird equivalent.
            break;
        }
    });
}

Status Connection::connect(const std::string& database, const std::string& user,
                           const std::string& password)
{
    // A failed attach leaves no attachment, so it cannot count as a lost one.
    return guarded(last_, [&] {
        // The lambda lets address be const while a bad port is rethrown as InvalidParam; guarded()
        // would answer a plain std::exception with SqlError.
        const DatabaseAddress address = [&] {
            try {
                return DatabaseAddress(database, hostName_, serverPort_);
            } catch (const InvalidServerPort& error) {
                throw DriverError(InvalidParam, error.what());
            }
        }();
        // Done before the attach, and skipped when a server is named, since only the embedded
        // engine opens the file from this process.
        if (address.embedded())
            useWritableLockFolder();
        session_->connect(address.text(), user, password);
    });
}

// Does not go through run(): the answer is Success and last_ stays as it was. The same holds for
// endIdle() and endItem().
Status Connection::disconnect()
{
    session_->disconnect();
    return Success;
}

std::string Connection::identifierQuote() const
{
    // Dialect 3 reads double quotes as identifier quotes; dialect 1 takes them for string
    // delimiters.
    return session_->settings().dialect == 3 ? "\"" : "";
}

Status Connection::beginTransaction(int isolation)
{
    return run([&] { session_->begin(isolation); });
}

Status Connection::commit()
{
    return run([&] { session_->commit(); });
}

Status Connection::rollback()
{
    return run([&] { session_->rollback(); });
}

Status Connection::commitRetaining()
{
    return run([&] { session_->commitRetaining(); });
}

Status Connection::newCommand(std::unique_ptr<ICommand>& command)
{
    return run([&] {
        // Checked first, so command is assigned only once everything has succeeded. The Command
        // shares the session and may outlive this Connection.
        session_->requireConnected();
        command = std::make_unique<Command>(session_);
    });
}

Status Connection::endIdle()
{
    session_->endIdle();
    return Success;
}

Status Connection::endItem()
{
    session_->endItem();
    return Success;
}

Status Connection::ping()
{
    return run([this] { session_->ping(); });
}

Status Driver::newConnection(std::unique_ptr<IConnection>& connection)
{
    // A driver has no lastError(), so only the Status reaches the caller.
    LastFailure ignored;
    return guarded(ignored, [&] { connection = std::make_unique<Connection>(api_); });
}

} // namespace tallyfix::dbx::fb

// The entry point named by the drivers file's "GetDriverFunc".
extern "C" TALLYFIX_DRIVER_EXPORT tallyfix::dbx::Status
getSQLDriverINTERBASE(const char* vendorLib, const char* /*errorResourceFile*/,
                      tallyfix::dbx::IDriver** driver)
{
    using namespace tallyfix::dbx;
    // Once this is passed, *driver is cleared, so the caller finds null there after a later
    // failure status.
    if (!driver)
        return InvalidParam;
    *driver = nullptr;
    if (!vendorLib || !*vendorLib)
        return DriverInitFailed;
    try {
        std::string error;
        auto api = fb::ClientApi::load(vendorLib, error);
        if (!api) {
            // The program's message only names the library; why it failed
            // goes where an administrator looks.
            std::fprintf(stderr, "dbxfb: %s\n", error.c_str());
            return DriverInitFailed;
        }
        *driver = new fb::Driver(std::move(api));
        return Success;
    } catch (const std::bad_alloc&) {
        return NoMemory;
    }
}

// Checks that the entry point has the type the program expects.
static_assert(std::is_same_v<decltype(&getSQLDriverINTERBASE), tallyfix::dbx::GetDriverFunc>);
