#include "driver/ClientApi.h"

#include "data/SharedLibrary.h"

#include <mutex>

namespace tallyfix::dbx::fb {
namespace {

template <typename Function>
bool resolve(const SharedLibrary& library, const char* symbol, Function& target,
             std::string& error)
{
    target = reinterpret_cast<Function>(library.symbol(symbol));
    if (!target)
        error = std::string("symbol ") + symbol + " not found";
    return target != nullptr;
}

// Asked by the client library before it shuts down: a shut-down for a
// signal is refused (non-zero), any other goes ahead.
int refuseSignalShutdown(const int reason, const int mask, void* argument)
{
    (void)mask, (void)argument;
    return reason == fb_shutrsn_signal ? 1 : 0;
}

// Firebird's client catches SIGINT and SIGTERM and answers them by closing
// every attachment of the process, which then goes on running on dead
// handles (a window spun or crashed in the client library on its way out).
// How a program ends on a signal is the program's business: the program's
// own handlers are put back after the client installs its own (see
// ProgramSignalHandling), and should the client's still be reached, its
// shut-down is refused. Once per process; a client without the call
// (InterBase's) has no such shut-down.
void refuseShutdownOnSignal(const SharedLibrary& library)
{
    static std::once_flag registered;
    const auto shutdownCallback =
        reinterpret_cast<decltype(&::fb_shutdown_callback)>(library.symbol("fb_shutdown_callback"));
    if (!shutdownCallback)
        return;
    std::call_once(registered, [&] {
        ISC_STATUS_ARRAY status{};
        // A failure leaves the client's own behaviour; nothing else depends on it.
        shutdownCallback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr);
    });
}

} // namespace

std::shared_ptr<const ClientApi> ClientApi::load(const std::string& libraryName,
                                                 std::string& error)
{
    std::unique_ptr<SharedLibrary> loaded = SharedLibrary::open(libraryName, error);
    if (!loaded)
        return nullptr;
    const SharedLibrary& library = *loaded;
    auto api = std::make_shared<ClientApi>();
    bool ok = resolve(library, "isc_attach_database", api->attach_database, error)
        && resolve(library, "isc_detach_database", api->detach_database, error)
        && resolve(library, "fb_ping", api->ping, error)
        && resolve(library, "isc_start_multiple", api->start_multiple, error)
        && resolve(library, "isc_commit_transaction", api->commit_transaction, error)
        && resolve(library, "isc_commit_retaining", api->commit_retaining, error)
        && resolve(library, "isc_rollback_transaction", api->rollback_transaction, error)
        && resolve(library, "isc_dsql_allocate_statement", api->dsql_allocate_statement, error)
        && resolve(library, "isc_dsql_prepare", api->dsql_prepare, error)
        && resolve(library, "isc_dsql_describe", api->dsql_describe, error)
        && resolve(library, "isc_dsql_describe_bind", api->dsql_describe_bind, error)
        && resolve(library, "isc_dsql_execute2", api->dsql_execute2, error)
        && resolve(library, "isc_dsql_fetch", api->dsql_fetch, error)
        && resolve(library, "isc_dsql_free_statement", api->dsql_free_statement, error)
        && resolve(library, "isc_dsql_sql_info", api->dsql_sql_info, error)
        && resolve(library, "isc_open_blob2", api->open_blob2, error)
        && resolve(library, "isc_get_segment", api->get_segment, error)
        && resolve(library, "isc_close_blob", api->close_blob, error)
        && resolve(library, "fb_interpret", api->interpret, error)
        && resolve(library, "isc_sqlcode", api->sqlcode, error);
    if (!ok)
        return nullptr;  // unloaded again
    api->cancel_operation =
        reinterpret_cast<decltype(api->cancel_operation)>(library.symbol("fb_cancel_operation"));
    // The client library is never unloaded once in use: it starts threads and
    // registers exit handlers of its own, which must outlive every use of it.
    loaded->keepLoaded();
    refuseShutdownOnSignal(library);
    return api;
}

} // namespace tallyfix::dbx::fb
