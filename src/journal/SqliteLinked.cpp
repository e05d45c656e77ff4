// The SQLite library linked with the program (Debian's libsqlite3).

#include "journal/Sqlite.h"

#include <sqlite3.h>

namespace tallyfix::journal {

// Gives callers one table of SQLite entry points, bound at link time, so no call here can fail for
// want of a library.
const SqliteApi& sqliteApi()
{
    // Matched by position: sqlite3_finalize, sqlite3_step and sqlite3_reset share a signature, so
    // swapping them would still compile.
    static const SqliteApi api{
        sqlite3_open_v2,     sqlite3_close_v2,       sqlite3_errmsg,       sqlite3_busy_timeout,
        sqlite3_exec,        sqlite3_prepare_v2,     sqlite3_finalize,     sqlite3_step,
        sqlite3_reset,       sqlite3_clear_bindings, sqlite3_bind_null,    sqlite3_bind_int64,
        sqlite3_bind_double, sqlite3_bind_blob,      sqlite3_bind_text,    sqlite3_column_type,
        sqlite3_column_int64, sqlite3_column_double, sqlite3_column_blob,  sqlite3_column_bytes,
        sqlite3_last_insert_rowid, sqlite3_db_release_memory,
    };
    return api;
}

} // namespace tallyfix::journal
