#pragma once
// Statements over the connection: `TSQLQuery` (text as a list of lines; the
// form's SQLQuery1..3) and `TSQLDataSet` (one command text; the source query
// behind a provider). Both run a text as a command (rows affected) or as a
// forward-only query whose fields are built from the result.

#include "data/DataSet.h"
#include "data/Params.h"
#include "data/SQLConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfix {

// A value of a fetched row read where it lies: a text points into the
// buffer it was read into and is valid only until the next row is read.
struct ValueView {
    ValueKind kind = ValueKind::Null;
    int32_t integer = 0;
    double number = 0.0;
    std::string_view text;
};

ValueView viewOf(const FieldValue& value);
FieldValue valueOf(const ValueView& view);

// Takes the rows of a query one at a time, as they are fetched.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The values of one row, one per column, valid during the call only.
    virtual void addRow(const std::vector<ValueView>& values) = 0;
};

// A list of text lines; every change is reported to its owner.
class TStringList {
public:
    void Clear();
    void Add(const std::string& line);
    int Count() const noexcept { return static_cast<int>(m_lines.size()); }
    const std::string& operator[](int index) const { return m_lines.at(static_cast<size_t>(index)); }
    // The lines joined with CR LF after every line, the last one included.
    std::string Text() const;
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

private:
    std::vector<std::string> m_lines;
    std::function<void()> m_onChange;
};

class TCustomSQLDataSet : public TDataSet, public ConnectionClient {
public:
    TCustomSQLDataSet(std::string name, TSQLConnection* connection);
    ~TCustomSQLDataSet() override;

    TSQLConnection* SQLConnection() const noexcept { return m_connection; }
    bool ParamCheck = true;

    TParams& Params() noexcept { return m_params; }
    // Case-insensitive; prefixed "Parameter '%s' not found".
    TParam& ParamByName(const std::string& name);

    // Runs the text once as a command; returns the number of rows affected.
    int64_t ExecSQL();
    // Runs it as ExecSQL does, for a caller that has no use for the number
    // of rows: through a server that saves a round trip.
    void ExecSQLUncounted();
    bool Prepared() const noexcept { return m_command != nullptr; }
    // The text with its markers, as last parsed.
    virtual std::string commandText() const = 0;

    void Next() override;
    // Hands the current row and every row after it to sink, in order, read
    // in place from the cursor; the query is at its end afterwards (its
    // fields then hold the row that was current before).
    void readRemaining(RowSink& sink);

    // ConnectionClient
    void connectionClosing() override;

protected:
    // A text change: close, drop the preparation, parse markers again keeping
    // same-named values.
    void textChanged();
    void doOpen() override;
    void doClose() override;

private:
    void prepare();
    // ExecSQL's work; the rows affected are asked for when count is given.
    void execute(int64_t* count);
    void bindParameters();
    [[noreturn]] void raiseDriverError(dbx::Status status);
    void buildFields();
    void readRow();
    // Moves the cursor to its next row; false at the end.
    bool fetchNext();

    // FieldOwner
    FieldValue fieldData(const TField& field) const override;
    void checkFieldWrite(const TField& field) override;
    void storeFieldData(TField& field, FieldValue value) override;

    TSQLConnection* m_connection;
    TParams m_params;
    ParsedSql m_parsed;
    std::unique_ptr<dbx::ICommand> m_command;
    std::unique_ptr<dbx::ICursor> m_cursor;
    std::vector<FieldValue> m_row;
    std::vector<ValueView> m_views;  // scratch row of readRemaining
    std::string m_lastError;
};

class TSQLQuery : public TCustomSQLDataSet {
public:
    TSQLQuery(std::string name, TSQLConnection* connection);
    // The text as a list of lines; Clear and Add are text changes.
    TStringList SQL;
    std::string commandText() const override { return SQL.Text(); }
};

class TSQLDataSet : public TCustomSQLDataSet {
public:
    TSQLDataSet(std::string name, TSQLConnection* connection);
    // A text that differs from the current one is taken with leading blanks
    // removed and parsed for markers.
    void setCommandText(const std::string& text);
    std::string commandText() const override { return m_commandText; }
    // Takes the parameters, by position, as its own list.
    void setParams(const TParams& params);

private:
    std::string m_commandText;
};

} // namespace tallyfix
