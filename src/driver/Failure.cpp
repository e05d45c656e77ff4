#include "driver/Failure.h"

#include <algorithm>
#include <array>

namespace tallyfix::dbx::fb {
namespace {

// The interface names the codes the program tells apart; they must be the
// client library's.
static_assert(gds::badDbHandle == isc_bad_db_handle && gds::deadlock == isc_deadlock
              && gds::ioError == isc_io_error && gds::lockConflict == isc_lock_conflict
              && gds::connectRejected == isc_connect_reject
              && gds::updateConflict == isc_update_conflict
              && gds::shutdownInProgress == isc_shutinprog && gds::lockTimeout == isc_lock_timeout
              && gds::shutdown == isc_shutdown && gds::connectionLost == isc_conn_lost
              && gds::singletonSelect == isc_sing_select_err
              && gds::networkError == isc_network_error && gds::netReadError == isc_net_read_err
              && gds::netWriteError == isc_net_write_err
              && gds::lostDbConnection == isc_lost_db_connection && gds::cancelled == isc_cancelled
              && gds::attachmentShutdown == isc_att_shutdown
              && gds::serverShutdown == isc_net_server_shutdown);

// Codes after which the attachment cannot be used any more.
constexpr std::array<int64_t, 12> goneCodes = {
    gds::networkError,   gds::netReadError,       gds::netWriteError, gds::lostDbConnection,
    gds::connectionLost, gds::shutdown,           gds::attachmentShutdown, gds::shutdownInProgress,
    gds::ioError,        gds::badDbHandle,        gds::serverShutdown, gds::connectRejected,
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

ErrorCodes errorCodes(const ClientApi& api, const ISC_STATUS* status)
{
    // A status vector is a list of (argument kind, value) clusters ending in
    // isc_arg_end; only the isc_arg_gds clusters carry status codes, and a
    // counted string takes one slot more than the others.
    ErrorCodes codes;
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        if (kind == isc_arg_gds && *p != 0)
            codes.status.push_back(*p);
        p += kind == isc_arg_cstring ? 2 : 1;
    }
    if (api.sqlcode)
        codes.sqlCode = static_cast<int>(api.sqlcode(status));
    return codes;
}

bool meansConnectionGone(const ErrorCodes& codes)
{
    return std::any_of(codes.status.begin(), codes.status.end(), [](int64_t code) {
        return std::find(goneCodes.begin(), goneCodes.end(), code) != goneCodes.end();
    });
}

void fail(const ClientApi& api, const ISC_STATUS* status, Status code)
{
    ErrorCodes codes = errorCodes(api, status);
    const bool gone = meansConnectionGone(codes);
    throw DriverError(code, interpret(api, status), std::move(codes), gone);
}

} // namespace tallyfix::dbx::fb
