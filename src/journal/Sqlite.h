#pragma once
// A thin layer over the SQLite library, the same on every system: a table of
// the library's entry points (linked on Linux, loaded at run time on
// Windows, where no SQLite comes with the build), a database handle and a
// prepared statement, each owned by an object that releases it.

#include "data/Exception.h"
#include "data/FieldValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tallyfix::journal {

// A failure of the journal file: it cannot be created, read or written, is
// not a journal, or comes from a newer version of the program.
class EJournalError : public Exception {
public:
    using Exception::Exception;
    const char* kindName() const noexcept override { return "EJournalError"; }
};

// The library's entry points the journal uses.
struct SqliteApi {
    int (*open_v2)(const char*, sqlite3**, int, const char*);
    int (*close_v2)(sqlite3*);
    const char* (*errmsg)(sqlite3*);
    int (*busy_timeout)(sqlite3*, int);
    int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
    int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
    int (*finalize)(sqlite3_stmt*);
    int (*step)(sqlite3_stmt*);
    int (*reset)(sqlite3_stmt*);
    int (*clear_bindings)(sqlite3_stmt*);
    int (*bind_null)(sqlite3_stmt*, int);
    int (*bind_int64)(sqlite3_stmt*, int, long long);
    int (*bind_double)(sqlite3_stmt*, int, double);
    int (*bind_blob)(sqlite3_stmt*, int, const void*, int, void (*)(void*));
    int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*));
    int (*column_type)(sqlite3_stmt*, int);
    long long (*column_int64)(sqlite3_stmt*, int);
    double (*column_double)(sqlite3_stmt*, int);
    const void* (*column_blob)(sqlite3_stmt*, int);
    int (*column_bytes)(sqlite3_stmt*, int);
    long long (*last_insert_rowid)(sqlite3*);
    int (*db_release_memory)(sqlite3*);
};

// The library, loaded once; raises EJournalError naming the library when it
// cannot be had (Windows: neither sqlite3.dll nor winsqlite3.dll loads).
const SqliteApi& sqliteApi();

class SqliteStatement;

class SqliteDatabase {
public:
    // Opens (creating when `create`) the file; EJournalError naming it on failure.
    SqliteDatabase(const std::string& path, bool create);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs statements without results; EJournalError naming the file on failure.
    void exec(const std::string& sql);
    SqliteStatement prepare(const std::string& sql);
    // For a text run once per item: prepared on first use and kept while the
    // database is open; it comes back reset, with nothing bound.
    SqliteStatement& cached(const std::string& sql);
    int64_t lastInsertId() const;
    // Frees the page cache's pages not in use (they are read again when needed).
    void releaseMemory() noexcept;
    const std::string& path() const noexcept { return m_path; }

    // The error for a failed call, naming the file and SQLite's reason.
    [[noreturn]] void fail(const std::string& what) const;

private:
    const SqliteApi& m_api;
    std::string m_path;
    sqlite3* m_handle = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>> m_cached;
};

class SqliteStatement {
public:
    SqliteStatement(const SqliteDatabase& database, sqlite3_stmt* handle);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;

    // Parameters from 1. A text is bound as bytes (a blob): the data's texts
    // are byte strings in whatever encoding.
    SqliteStatement& bind(int index, const FieldValue& value);
    SqliteStatement& bindInt(int index, int64_t value);
    SqliteStatement& bindText(int index, const std::string& text);
    SqliteStatement& bindNull(int index);

    // One step: true while it gives a row.
    bool step();
    // Runs a statement without rows to its end, then makes it ready again.
    void run();
    void reset();

    // Columns from 0.
    bool isNull(int column) const;
    int64_t integer(int column) const;
    std::string text(int column) const;
    // The stored value with its kind: whole numbers as integers, reals as
    // doubles, texts and blobs as byte strings.
    FieldValue value(int column) const;

private:
    const SqliteApi& m_api;
    const SqliteDatabase& m_database;
    sqlite3_stmt* m_handle;
};

} // namespace tallyfix::journal
