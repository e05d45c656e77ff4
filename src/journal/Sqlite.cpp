/*
 * Wraps SQLite's C calls so that a failed open, prepare, bind or step raises EJournalError, and
 * handles are released by the objects owning them. SqliteDatabase opens the file and prepares
 * statements; a SqliteStatement is bound, stepped, read column by column, and reset before its
 * next use. Each statement refers to its database, which must outlive it.
 */
#include "journal/Sqlite.h"

#include <utility>

namespace tallyfix::journal {

namespace {

// SQLite's stable constants (its interface promises they never change).
constexpr int kOk = 0;
constexpr int kRow = 100;
constexpr int kDone = 101;
constexpr int kOpenReadWrite = 0x2;
constexpr int kOpenCreate = 0x4;
constexpr int kOpenFullMutex = 0x10000;
// Column types as SQLite reports them; text and blob are not listed and fall to the default in
// value().
constexpr int kInteger = 1;
constexpr int kFloat = 2;
constexpr int kNull = 5;
// Tells SQLite to copy a bound value before the call returns.
void (*const kTransient)(void*) = reinterpret_cast<void (*)(void*)>(-1);

// How long a writer waits for another process of the same account that holds
// the journal (two windows open at once).
constexpr int kBusyMilliseconds = 10000;

} // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, bool create)
    : m_api(sqliteApi()), m_path(path)
{
    // The window writes from its command thread and reads on its own:
    // serialised by the library.
    const int flags = kOpenReadWrite | kOpenFullMutex | (create ? kOpenCreate : 0);
    // SQLite usually gives a handle even when opening fails, and the reason must be read from it
    // before it is closed. The destructor does not run after a raise in here, so the handle is
    // closed by hand.
    if (m_api.open_v2(path.c_str(), &m_handle, flags, nullptr) != kOk) {
        const std::string reason = m_handle ? m_api.errmsg(m_handle) : "out of memory";
        if (m_handle)
            m_api.close_v2(m_handle);
        m_handle = nullptr;
        throw EJournalError("The change journal " + path + " cannot be opened: " + reason);
    }
    m_api.busy_timeout(m_handle, kBusyMilliseconds);
}

SqliteDatabase::~SqliteDatabase()
{
    // Every statement finalized before the database closes.
    m_cached.clear();
    if (m_handle)
        m_api.close_v2(m_handle);
}

void SqliteDatabase::fail(const std::string& what) const
{
    // The reason is that of the latest failure on this connection, so no call that could replace
    // it may come in between.
    throw EJournalError("The change journal " + m_path + " " + what + ": " + m_api.errmsg(m_handle));
}

void SqliteDatabase::exec(const std::string& sql)
{
    if (m_api.exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr) != kOk)
        fail("cannot be written");
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    // No tail is asked for, so only the first statement of the text is prepared; exec runs
    // several.
    if (m_api.prepare_v2(m_handle, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != kOk)
        fail("cannot be read");
    return SqliteStatement(*this, statement);
}

SqliteStatement& SqliteDatabase::cached(const std::string& sql)
{
    // The lookup adds an empty entry; if prepare raises, it stays empty and the next call tries
    // again. One text has one statement, so asking for it again ends a use still in progress.
    std::unique_ptr<SqliteStatement>& statement = m_cached[sql];
    if (!statement)
        statement = std::make_unique<SqliteStatement>(prepare(sql));
    else
        statement->reset();
    return *statement;
}

int64_t SqliteDatabase::lastInsertId() const
{
    return m_api.last_insert_rowid(m_handle);
}

void SqliteDatabase::releaseMemory() noexcept
{
    m_api.db_release_memory(m_handle);
}

SqliteStatement::SqliteStatement(const SqliteDatabase& database, sqlite3_stmt* handle)
    : m_api(sqliteApi()), m_database(database), m_handle(handle)
{
}

// The source is left without a handle, so that only one of the two finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_api(other.m_api), m_database(other.m_database), m_handle(std::exchange(other.m_handle, nullptr))
{
}

SqliteStatement::~SqliteStatement()
{
    if (m_handle)
        m_api.finalize(m_handle);
}

SqliteStatement& SqliteStatement::bind(int index, const FieldValue& value)
{
    switch (value.kind()) {
    case ValueKind::Null:
        return bindNull(index);
    case ValueKind::Integer:
        return bindInt(index, value.integer());
    case ValueKind::Double:
        if (m_api.bind_double(m_handle, index, value.number()) != kOk)
            m_database.fail("cannot be written");
        return *this;
    case ValueKind::String:
        return bindText(index, value.text());
    }
    return *this;
}

SqliteStatement& SqliteStatement::bindInt(int index, int64_t value)
{
    if (m_api.bind_int64(m_handle, index, value) != kOk)
        m_database.fail("cannot be written");
    return *this;
}

SqliteStatement& SqliteStatement::bindText(int index, const std::string& text)
{
    // The length goes along, so zero bytes inside a text are kept. An empty text is stored as an
    // empty blob, not as NULL.
    if (m_api.bind_blob(m_handle, index, text.data(), static_cast<int>(text.size()), kTransient) != kOk)
        m_database.fail("cannot be written");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (m_api.bind_null(m_handle, index) != kOk)
        m_database.fail("cannot be written");
    return *this;
}

bool SqliteStatement::step()
{
    const int result = m_api.step(m_handle);
    if (result == kRow)
        return true;
    if (result == kDone)
        return false;
    // Reset before raising, so that the failed statement does not stay active; SQLite repeats the
    // step's error on reset, so the reason is still there for fail.
    m_api.reset(m_handle);
    m_database.fail("cannot be written");
}

void SqliteStatement::run()
{
    // Rows, if there are some, are passed over. When a step raises, the statement is already reset
    // but its bindings stay until the next reset().
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset()
{
    // SQLite's reset keeps bound values, so they are cleared as well; a parameter not bound again
    // is then NULL, not a leftover.
    m_api.reset(m_handle);
    m_api.clear_bindings(m_handle);
}

bool SqliteStatement::isNull(int column) const
{
    return m_api.column_type(m_handle, column) == kNull;
}

int64_t SqliteStatement::integer(int column) const
{
    return m_api.column_int64(m_handle, column);
}

std::string SqliteStatement::text(int column) const
{
    // The pointer is null for NULL and for an empty blob, so both read as an empty text; isNull
    // tells them apart. The bytes are fetched before their count, so that the count fits the form
    // fetched.
    const auto* bytes = static_cast<const char*>(m_api.column_blob(m_handle, column));
    const int size = m_api.column_bytes(m_handle, column);
    return bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string();
}

FieldValue SqliteStatement::value(int column) const
{
    // The type is asked before the cell is read, since reading may convert it. It is the type of
    // this stored cell, which may differ from row to row.
    switch (m_api.column_type(m_handle, column)) {
    case kNull:
        return FieldValue();
    case kInteger:
        return FieldValue(static_cast<int32_t>(integer(column)));
    case kFloat:
        return FieldValue(m_api.column_double(m_handle, column));
    default:
        return FieldValue(text(column));
    }
}

} // namespace tallyfix::journal
