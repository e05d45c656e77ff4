// The SQLite library loaded at run time: sqlite3.dll beside the program (or
// on the system's search path), else the system's own winsqlite3.dll.

#include "journal/Sqlite.h"

#include "data/SharedLibrary.h"

#include <memory>

namespace tallyfix::journal {

namespace {

template <typename Function>
void resolve(const SharedLibrary& library, const char* name, Function& function, std::string& missing)
{
    function = reinterpret_cast<Function>(library.symbol(name));
    if (!function && missing.empty())
        missing = name;
}

SqliteApi loadApi()
{
    std::string reasons;
    std::unique_ptr<SharedLibrary> library;
    for (const char* name : {"sqlite3.dll", "winsqlite3.dll"}) {
        std::string error;
        library = SharedLibrary::open(name, error);
        if (library)
            break;
        // The system's reason names the library already.
        reasons += std::string(reasons.empty() ? "" : "; ") + error;
    }
    if (!library)
        throw EJournalError("The change journal needs the SQLite library (sqlite3.dll beside the "
                            "program, or the system's winsqlite3.dll), which could not be loaded: "
                            + reasons);
    SqliteApi api{};
    std::string missing;
    resolve(*library, "sqlite3_open_v2", api.open_v2, missing);
    resolve(*library, "sqlite3_close_v2", api.close_v2, missing);
    resolve(*library, "sqlite3_errmsg", api.errmsg, missing);
    resolve(*library, "sqlite3_busy_timeout", api.busy_timeout, missing);
    resolve(*library, "sqlite3_exec", api.exec, missing);
    resolve(*library, "sqlite3_prepare_v2", api.prepare_v2, missing);
    resolve(*library, "sqlite3_finalize", api.finalize, missing);
    resolve(*library, "sqlite3_step", api.step, missing);
    resolve(*library, "sqlite3_reset", api.reset, missing);
    resolve(*library, "sqlite3_clear_bindings", api.clear_bindings, missing);
    resolve(*library, "sqlite3_bind_null", api.bind_null, missing);
    resolve(*library, "sqlite3_bind_int64", api.bind_int64, missing);
    resolve(*library, "sqlite3_bind_double", api.bind_double, missing);
    resolve(*library, "sqlite3_bind_blob", api.bind_blob, missing);
    resolve(*library, "sqlite3_bind_text", api.bind_text, missing);
    resolve(*library, "sqlite3_column_type", api.column_type, missing);
    resolve(*library, "sqlite3_column_int64", api.column_int64, missing);
    resolve(*library, "sqlite3_column_double", api.column_double, missing);
    resolve(*library, "sqlite3_column_blob", api.column_blob, missing);
    resolve(*library, "sqlite3_column_bytes", api.column_bytes, missing);
    resolve(*library, "sqlite3_last_insert_rowid", api.last_insert_rowid, missing);
    resolve(*library, "sqlite3_db_release_memory", api.db_release_memory, missing);
    if (!missing.empty())
        throw EJournalError("The SQLite library loaded for the change journal lacks " + missing);
    // The entry points stay valid for the rest of the process.
    library->keepLoaded();
    return api;
}

} // namespace

// Loaded at the first use; a failure is raised again at every later use.
const SqliteApi& sqliteApi()
{
    static const SqliteApi api = loadApi();
    return api;
}

} // namespace tallyfix::journal
