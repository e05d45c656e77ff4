/*
 * Takes one statement through the client library: the constructor prepares and describes it,
 * execute() binds the values and runs it, fetch() fills the row buffers and readRow() turns them
 * into values. The buffers hold a single row, so readRow() has to come before the next fetch(). A
 * nonzero result from the library goes to fail(), though fetch() and executeSingleton() first
 * single out 100, which means no row.
 */
#include "driver/Statement.h"

#include "driver/Failure.h"

namespace tallyfix::dbx::fb {
namespace {

// Reads a little-endian number of `length` bytes from an info buffer.
int64_t infoNumber(const char* p, int length)
{
    // Starts from the highest byte, so 0x2C 0x01 gives 300.
    uint64_t value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(p[i]);
    // Carries the sign of a shorter number into the upper bytes: a single 0xFF becomes -1. Eight
    // bytes need no widening, and a shift by 64 would be undefined.
    if (length > 0 && length < 8 && (static_cast<unsigned char>(p[length - 1]) & 0x80))
        value |= ~uint64_t{0} << (8 * length);
    return static_cast<int64_t>(value);
}

int infoLength(const char* p) { return static_cast<int>(infoNumber(p, 2)); }

} // namespace

// The capacities 8 and 16 are only first guesses; describe() enlarges them when needed. Length 0
// tells the library that the SQL text ends at its null terminator.
Statement::Statement(std::shared_ptr<Attachment> attachment, Transaction& transaction,
                     const std::string& sql, int dialect)
    : handle_(std::move(attachment)), sql_(sql), dialect_(dialect), parameters_(8), results_(16)
{
    ISC_STATUS_ARRAY status;
    if (api().dsql_prepare(status, transaction.handle(), handle_.get(), 0, sql.c_str(),
                         static_cast<unsigned short>(dialect), results_.get()))
        fail(api(), status);
    describe(dialect);
    kind_ = queryKind();
}

void Statement::describe(int dialect)
{
    const ClientApi& api = this->api();
    ISC_STATUS_ARRAY status;
    // sqld is the number of columns the statement has, sqln the number there is room for. With 20
    // columns and room for 16, the area is remade for 20 and must be described again.
    if (results_->sqld > results_->sqln) {
        results_.reset(results_->sqld);
        if (api.dsql_describe(status, handle_.get(), static_cast<unsigned short>(dialect), results_.get()))
            fail(api, status);
    }
    if (api.dsql_describe_bind(status, handle_.get(), static_cast<unsigned short>(dialect),
                               parameters_.get()))
        fail(api, status);
    if (parameters_->sqld > parameters_->sqln) {
        parameters_.reset(parameters_->sqld);
        if (api.dsql_describe_bind(status, handle_.get(), static_cast<unsigned short>(dialect),
                                   parameters_.get()))
            fail(api, status);
    }
    // Waits until results_ has its final size, since a reset() would replace the descriptors the
    // buffers belong to.
    allocateBuffers(results_, rowData_, rowIndicators_);
    columns_.clear();
    for (int i = 0; i < results_->sqld; ++i)
        columns_.push_back(describeColumn(results_[i]));
}

// An answer is the item byte, a two-byte length and then the value. Another first byte means the
// item was not delivered, and the buffer must not be read as if it were.
bool Statement::info(char item, char* buffer, short size)
{
    const ClientApi& api = this->api();
    const char items[] = {item};
    ISC_STATUS_ARRAY status;
    if (api.dsql_sql_info(status, handle_.get(), sizeof items, items, size, buffer))
        fail(api, status);
    return buffer[0] == item;
}

int Statement::queryKind()
{
    char buffer[16];
    if (!info(isc_info_sql_stmt_type, buffer, sizeof buffer))
        throw DriverError(SqlError, "The server did not report the statement type");
    return static_cast<int>(infoNumber(buffer + 3, infoLength(buffer + 1)));
}

bool Statement::returnsCursor() const
{
    return kind_ == isc_info_sql_stmt_select || kind_ == isc_info_sql_stmt_select_for_upd;
}

bool Statement::returnsSingleRow() const
{
    return kind_ == isc_info_sql_stmt_exec_procedure && !columns_.empty();
}

// A cursor left from the last run is closed first, and cursor objects made on it become invalid.
void Statement::execute(Transaction& transaction, const std::vector<Value>& values)
{
    closeCursor();
    writer_.write(parameters_, values, bound_);
    const ClientApi& api = this->api();
    ISC_STATUS_ARRAY status;
    // A query gets no output area here, as its rows arrive through fetch().
    XSQLDA* output = returnsSingleRow() ? results_.get() : nullptr;
    if (api.dsql_execute2(status, transaction.handle(), handle_.get(), static_cast<unsigned short>(dialect_),
                          parameterCount() > 0 ? bound_.get() : nullptr, output))
        fail(api, status);
    // Set only after success, so a failed run leaves no cursor marked open.
    cursorOpen_ = returnsCursor();
}

// Always passes the row buffers, so even a select delivers its row in this call and leaves no
// cursor to fetch from or close.
void Statement::executeSingleton(Transaction& transaction, const std::vector<Value>& values)
{
    closeCursor();
    writer_.write(parameters_, values, bound_);
    const ClientApi& api = this->api();
    ISC_STATUS_ARRAY status;
    const ISC_STATUS result =
        api.dsql_execute2(status, transaction.handle(), handle_.get(), static_cast<unsigned short>(dialect_),
                          parameterCount() > 0 ? bound_.get() : nullptr, results_.get());
    if (result == 100)
        throw DriverError(SqlError, "The statement gave no row");
    if (result)
        fail(api, status);
}

// The end of the rows does not close the cursor; closeCursor() still has to.
bool Statement::fetch()
{
    const ClientApi& api = this->api();
    ISC_STATUS_ARRAY status;
    const ISC_STATUS result =
        api.dsql_fetch(status, handle_.get(), static_cast<unsigned short>(dialect_), results_.get());
    if (result == 100)
        return false;
    if (result)
        fail(api, status);
    return true;
}

void Statement::readRow(Transaction& transaction, std::vector<Value>& row) const
{
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i)
        readColumn(results_[static_cast<int>(i)], columns_[i].type, transaction, row[i]);
}

// The answer wraps a list of counters, each an item byte, a two-byte length and a number. With 3
// updated, 2 deleted and 10 selected the result is 5, because select counts are passed over.
int64_t Statement::rowsAffected()
{
    char buffer[64];
    if (!info(isc_info_sql_records, buffer, sizeof buffer))
        return 0;
    int64_t rows = 0;
    const char* p = buffer + 3;
    const char* end = buffer + 3 + infoLength(buffer + 1);
    while (p < end && *p != isc_info_end) {
        const char item = *p;
        const int length = infoLength(p + 1);
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count
            || item == isc_info_req_delete_count)
            rows += infoNumber(p + 3, length);
        // Steps over the item, its length and its value: 7 bytes for a four-byte count.
        p += 3 + length;
    }
    return rows;
}

void Statement::closeCursor() noexcept
{
    // Counts up even with no cursor open, so a cursor object that remembers an older epoch can
    // tell it is out of date.
    ++cursorEpoch_;
    if (cursorOpen_ && usable()) {
        ISC_STATUS_ARRAY status;
        // DSQL_close ends only the cursor; the statement stays prepared for another run. The
        // status is ignored because this function must not throw.
        api().dsql_free_statement(status, handle_.get(), DSQL_close);
    }
    cursorOpen_ = false;
}

} // namespace tallyfix::dbx::fb
