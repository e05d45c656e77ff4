#include "dbx/DatabaseAddress.h"

#include "dbx/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace tallyfix::dbx {
namespace {

// Length of the "host" or "host/port" prefix of a "host...:path" string,
// without its colon; npos when the string names no host. A Windows drive
// ("C:\...") and a local POSIX path ("/data/a:b.fdb") are not hosts. A
// bracketed IPv6 host ("[::1]/3050:path") ends at its bracket.
std::string::size_type hostPrefixLength(const std::string& database)
{
    std::string::size_type from = 0;
    if (!database.empty() && database.front() == '[') {
        from = database.find(']');
        if (from == std::string::npos)
            return std::string::npos;
    }
    const auto colon = database.find(':', from);
    if (colon == std::string::npos || colon == 0 || database.front() == '/')
        return std::string::npos;
    if (colon == 1 && std::isalpha(static_cast<unsigned char>(database.front())))
        return std::string::npos;
    return colon;
}

// Connection strings of other forms ("inet://host:port/path", "\\host\path",
// "xnet://...") carry their own address; they are passed on untouched.
bool otherForm(const std::string& database)
{
    return database.find("://") != std::string::npos || database.rfind("\\\\", 0) == 0;
}

std::string checkedPort(const std::string& value)
{
    const std::string port = trimmed(value);
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1
        || number > 65535)
        throw InvalidServerPort("Invalid Server Port '" + value + "'");
    return port;
}

std::string bracketedHost(const std::string& host)
{
    // A bare IPv6 address would read as "host:path"; brackets keep it whole.
    if (host.find(':') != std::string::npos && host.front() != '[')
        return "[" + host + "]";
    return host;
}

} // namespace

DatabaseAddress::DatabaseAddress(const std::string& database, const std::string& hostName,
                                 const std::string& port)
    : text_(trimmed(database))
{
    if (otherForm(text_)) {
        embedded_ = false;
        return;
    }
    auto prefix = hostPrefixLength(text_);
    const std::string host = trimmed(hostName);
    if (prefix == std::string::npos && !host.empty()) {
        const std::string named = bracketedHost(host);
        text_ = named + ":" + text_;
        prefix = named.size();
    }
    if (prefix == std::string::npos)
        return;
    embedded_ = false;
    const auto hostEnd = text_.front() == '[' ? text_.find(']') : 0;
    const bool hasPort = text_.find('/', hostEnd) < prefix;
    if (!hasPort && !trimmed(port).empty())
        text_.insert(prefix, "/" + checkedPort(port));
}

std::string DatabaseAddress::identity() const
{
    if (embedded_) {
        std::error_code error;
        const std::filesystem::path full = std::filesystem::weakly_canonical(text_, error);
        return error ? text_ : full.string();
    }
    const auto prefix = hostPrefixLength(text_);
    if (otherForm(text_) || prefix == std::string::npos)
        return text_;
    std::string address = text_;
    std::transform(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(prefix), address.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return address;
}

} // namespace tallyfix::dbx
