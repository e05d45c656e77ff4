#pragma once
// Where a connection goes: the "Database" setting completed with the
// "HostName" and "Server Port" settings into the one connection string the
// client library understands ("path", "host:path" or "host/port:path").
// The driver connects by it; the change journal names a database by it.

#include <stdexcept>
#include <string>

namespace tallyfix::dbx {

// A "Server Port" that is not a number from 1 to 65535.
class InvalidServerPort : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class DatabaseAddress {
public:
    // `database` as the settings give it; `hostName` is used only when it
    // names no host, `port` only when the result names a host but no port.
    // Throws InvalidServerPort for a port that is not a number from 1 to
    // 65535.
    DatabaseAddress(const std::string& database, const std::string& hostName,
                    const std::string& port);

    // The connection string for isc_attach_database.
    const std::string& text() const { return text_; }
    // True when no server is named: the embedded engine opens the file itself.
    bool embedded() const { return embedded_; }
    // One text per database, whichever way the settings name it: a server's
    // "host/port:path" with the host in lower case (a port the settings do
    // not give stays unnamed: the client's default is not known here), or
    // the embedded file's full path with its links resolved. Other forms
    // ("inet://...") are their own text.
    std::string identity() const;

private:
    std::string text_;
    bool embedded_ = true;
};

} // namespace tallyfix::dbx
