#include "driver/ClientApi.h"

#include <dlfcn.h>

namespace tallyfix::dbx::fb {
namespace {

template <typename Function>
bool resolve(void* library, const char* symbol, Function& target, std::string& error)
{
    target = reinterpret_cast<Function>(dlsym(library, symbol));
    if (!target)
        error = std::string("symbol ") + symbol + " not found";
    return target != nullptr;
}

} // namespace

std::shared_ptr<const ClientApi> ClientApi::load(const std::string& libraryName,
                                                 std::string& error)
{
    // The client library is never unloaded: it starts threads and registers
    // exit handlers of its own, which must outlive every use of it.
    void* library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : "cannot load " + libraryName;
        return nullptr;
    }
    auto api = std::make_shared<ClientApi>();
    bool ok = resolve(library, "isc_attach_database", api->attach_database, error)
        && resolve(library, "isc_detach_database", api->detach_database, error)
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
    if (!ok) {
        dlclose(library);
        return nullptr;
    }
    return api;
}

} // namespace tallyfix::dbx::fb
