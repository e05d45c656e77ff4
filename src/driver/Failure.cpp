#include "driver/Failure.h"

#include <algorithm>
#include <array>

namespace tallyfix::dbx::fb {
namespace {

// Codes after which the attachment cannot be used any more.
constexpr std::array<ISC_STATUS, 12> goneCodes = {
    isc_network_error, isc_net_read_err,   isc_net_write_err, isc_lost_db_connection,
    isc_conn_lost,     isc_shutdown,       isc_att_shutdown,  isc_shutinprog,
    isc_io_error,      isc_bad_db_handle,  isc_net_server_shutdown, isc_connect_reject,
};

} // namespace

std::string interpret(const ClientApi& api, const ISC_STATUS* status)
{
    std::string message;
    char line[1024];
    const ISC_STATUS* cursor = status;
    while (api.interpret(line, sizeof line, &cursor) > 0) {
        if (!message.empty())
            message += "\r\n";
        message += line;
    }
    return message;
}

bool meansConnectionGone(const ISC_STATUS* status)
{
    // A status vector is a list of (argument kind, value) clusters ending in
    // isc_arg_end; only the isc_arg_gds clusters carry error codes, and a
    // counted string takes one slot more than the others.
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        if (kind == isc_arg_gds
            && std::find(goneCodes.begin(), goneCodes.end(), *p) != goneCodes.end())
            return true;
        p += kind == isc_arg_cstring ? 2 : 1;
    }
    return false;
}

void fail(const ClientApi& api, const ISC_STATUS* status, Status code)
{
    throw DriverError(code, interpret(api, status), meansConnectionGone(status));
}

} // namespace tallyfix::dbx::fb
