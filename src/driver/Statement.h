#pragma once
// A prepared statement on the server: its handle, the descriptions of its
// parameters and result columns, and the buffers rows are fetched into.

#include "driver/Codec.h"
#include "driver/Handles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix::dbx::fb {

class Statement {
public:
    // Prepares `sql` within `transaction`. Throws DriverError.
    Statement(std::shared_ptr<Attachment> attachment, Transaction& transaction,
              const std::string& sql, int dialect);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& sql() const { return sql_; }
    int dialect() const { return dialect_; }
    // The server's kind of statement (isc_info_sql_stmt_select, ..._update, ...).
    int kind() const { return kind_; }
    bool returnsCursor() const;
    bool returnsSingleRow() const;
    // The attachment it was prepared on is still the open one.
    bool usable() const { return handle_.usable(); }

    int parameterCount() const { return parameters_->sqld; }
    const std::vector<ColumnInfo>& columns() const { return columns_; }

    // Runs the statement with `values` bound to its placeholders; a query's
    // cursor is then open, a single-row result is in the row buffers.
    void execute(Transaction& transaction, const std::vector<Value>& values);
    // Runs a statement that gives one row, the row read into the row
    // buffers by the call itself (a query as a singleton select).
    void executeSingleton(Transaction& transaction, const std::vector<Value>& values);
    // Fetches the next row into the row buffers; false at the end.
    bool fetch();
    // Reads the row buffers into `row`.
    void readRow(Transaction& transaction, std::vector<Value>& row) const;
    // Rows inserted, updated or deleted by the last execution.
    int64_t rowsAffected();

    // Closes the open cursor, if any, and invalidates every cursor object
    // made on this statement so far.
    void closeCursor() noexcept;
    unsigned cursorEpoch() const { return cursorEpoch_; }

private:
    void describe(int dialect);
    int queryKind();
    // Asks the server for one information item of the statement into
    // `buffer`; false when the answer does not carry that item.
    bool info(char item, char* buffer, short size);

    const ClientApi& api() const { return handle_.attachment().api(); }

    StatementHandle handle_;
    std::string sql_;
    int dialect_;
    int kind_ = 0;
    Sqlda parameters_;
    Sqlda results_;
    std::vector<ColumnInfo> columns_;
    std::vector<std::byte> rowData_;
    std::vector<short> rowIndicators_;
    ParameterWriter writer_;
    Sqlda bound_;
    bool cursorOpen_ = false;
    unsigned cursorEpoch_ = 0;
};

} // namespace tallyfix::dbx::fb
