#pragma once
// Where a connection goes: the "Database" setting completed with the
// "HostName" and "Server Port" settings into the one connection string the
// client library understands ("path", "host:path" or "host/port:path").

#include <string>

namespace tallyfix::dbx::fb {

class DatabaseAddress {
public:
    // `database` as the settings give it; `hostName` is used only when it
    // names no host, `port` only when the result names a host but no port.
    // Throws DriverError (InvalidParam) for a port that is not a number from
    // 1 to 65535.
    DatabaseAddress(const std::string& database, const std::string& hostName,
                    const std::string& port);

    // The connection string for isc_attach_database.
    const std::string& text() const { return text_; }
    // True when no server is named: the embedded engine opens the file itself.
    bool embedded() const { return embedded_; }

private:
    std::string text_;
    bool embedded_ = true;
};

} // namespace tallyfix::dbx::fb
