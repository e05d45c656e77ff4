#pragma once
// The functions of the Firebird/InterBase client library that the driver
// uses, resolved at run time from the library named by "VendorLib".

#include <ibase.h>

#include <memory>
#include <string>

namespace tallyfix::dbx::fb {

struct ClientApi {
    decltype(&::isc_attach_database) attach_database = nullptr;
    decltype(&::isc_detach_database) detach_database = nullptr;
    decltype(&::fb_ping) ping = nullptr;
    // Optional: an InterBase client has no way to cancel; null then.
    decltype(&::fb_cancel_operation) cancel_operation = nullptr;
    decltype(&::isc_start_multiple) start_multiple = nullptr;
    decltype(&::isc_commit_transaction) commit_transaction = nullptr;
    decltype(&::isc_commit_retaining) commit_retaining = nullptr;
    decltype(&::isc_rollback_transaction) rollback_transaction = nullptr;
    decltype(&::isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
    decltype(&::isc_dsql_prepare) dsql_prepare = nullptr;
    decltype(&::isc_dsql_describe) dsql_describe = nullptr;
    decltype(&::isc_dsql_describe_bind) dsql_describe_bind = nullptr;
    decltype(&::isc_dsql_execute2) dsql_execute2 = nullptr;
    decltype(&::isc_dsql_fetch) dsql_fetch = nullptr;
    decltype(&::isc_dsql_free_statement) dsql_free_statement = nullptr;
    decltype(&::isc_dsql_sql_info) dsql_sql_info = nullptr;
    decltype(&::isc_open_blob2) open_blob2 = nullptr;
    decltype(&::isc_get_segment) get_segment = nullptr;
    decltype(&::isc_close_blob) close_blob = nullptr;
    decltype(&::fb_interpret) interpret = nullptr;
    decltype(&::isc_sqlcode) sqlcode = nullptr;

    // Loads the client library and resolves every function above. Returns
    // null and sets `error` (naming the file or the missing symbol) on failure.
    static std::shared_ptr<const ClientApi> load(const std::string& libraryName,
                                                 std::string& error);
};

} // namespace tallyfix::dbx::fb
