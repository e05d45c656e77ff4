#pragma once
// The provider between a source query and a cache: it answers a cache's
// request for rows with one data packet, and turns a cache's change set back
// into UPDATE statements (the write-back).

#include "data/Component.h"
#include "data/Exception.h"
#include "data/FieldType.h"
#include "data/FieldValue.h"
#include "data/Params.h"
#include "data/SQLDataSet.h"
#include "driver/DbxDriver.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix {

struct PacketColumn {
    std::string name;
    FieldType type = FieldType::Unknown;
    int size = 0;
    bool required = false;
    bool readOnly = false;
};

// The description of a query's rows: their columns and default order. The
// rows themselves go to a PacketSink as they are fetched.
struct DataPacket {
    std::vector<PacketColumn> columns;
    // The default order: column indexes with a descending flag.
    std::vector<std::pair<int, bool>> order;
};

// Takes a packet: first its columns, then its rows one at a time.
class PacketSink : public RowSink {
public:
    // Called before any row; throwing refuses the packet (the source query
    // is closed and nothing more is read).
    virtual void columns(const std::vector<PacketColumn>& columns) = 0;
};

// One modified row: its values as first read and, per column, the new value
// or nothing when the row did not change that column.
struct ChangedRow {
    std::vector<FieldValue> original;
    std::vector<bool> changed;
    std::vector<FieldValue> current;
};

// One failed row of an apply.
struct ApplyError {
    int row = 0;
    std::string message;
    // What the server's codes made of a database error; Other for the
    // write-back's own failures.
    DatabaseErrorKind kind = DatabaseErrorKind::Other;
};

// One UPDATE of the write-back: its text with positional placeholders and the
// values for them (the new values of the SET columns, then the first-read
// values of the locating columns). sql is empty when the row changed nothing
// that can be written; hasKey is false when no column can locate the row.
struct UpdateStatement {
    std::string sql;
    std::vector<dbx::Value> values;
    bool hasKey = false;
    // The column each value is for, in the order of values.
    std::vector<std::string> valueColumns;
};

// The write-back's words for a row it could not write.
namespace writeBackMessage {
inline constexpr const char* noTable = "Unable to resolve records.  Table name not found.";
inline constexpr const char* noKey = "Unable to find record.  No key specified";
inline constexpr const char* notFound = "Record not found or changed by another user";
inline constexpr const char* severalRows = "Update affected more than 1 record.";
} // namespace writeBackMessage

// A change log's UPDATE statements built ahead of writing them: what the
// write-back would run, row by row, for a caller that runs them itself.
struct PendingUpdates {
    std::string table;  // as the query names it, unquoted
    std::string quote;  // the connection's identifier quote
    // One per logged row that changed something writable, in log order.
    std::vector<UpdateStatement> statements;
    // The write-back's message when it could write none of them (no table,
    // a row without a locating column); empty otherwise.
    std::string failure;
};

class TDataSetProvider : public TComponent {
public:
    explicit TDataSetProvider(std::string name) : TComponent(std::move(name)) {}

    TSQLDataSet* DataSet = nullptr;
    bool poAllowCommandText = false;

    // A cache's request for all rows: they go to sink as they are fetched.
    DataPacket getRecords(const std::string& commandText, const TParams& params, PacketSink& sink);
    // Writes the change set in one transaction; at most maxErrors failed rows
    // are tolerated (-1: no limit). Returns the failed rows.
    std::vector<ApplyError> applyUpdates(const std::vector<PacketColumn>& columns,
                                         const std::vector<ChangedRow>& changes, int maxErrors);
    // The statements applyUpdates would run for the change set, not run.
    PendingUpdates pendingUpdates(const std::vector<PacketColumn>& columns,
                                  const std::vector<ChangedRow>& changes) const;
    // Forget the parameters passed last (the cache closed).
    void reset();

private:
    TParams m_lastParams;
    bool m_paramsPassed = false;
    // The default order found for the last text and columns, reused while
    // they stay the same (a command opens the same text bill after bill).
    std::string m_orderText;
    std::vector<PacketColumn> m_orderColumns;
    std::vector<std::pair<int, bool>> m_order;
};

UpdateStatement buildUpdateStatement(const std::string& table, const std::string& quote,
                                     const std::vector<PacketColumn>& columns, const ChangedRow& row);

// The table an UPDATE writes to: the first name after the first FROM of the
// text; a trailing ";" dropped, dotted names kept whole. Empty when none.
std::string tableNameFromSql(const std::string& sql);
// Quotes each dot-separated part with quote; names already quoted stay.
std::string quoteName(const std::string& name, const std::string& quote);

} // namespace tallyfix
