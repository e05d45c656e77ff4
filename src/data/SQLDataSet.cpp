/*
 * Runs a dataset's SQL text through the driver and hands out the result rows, forward only. A
 * change of text closes the dataset, drops the prepared command and parses the parameter markers
 * again. Executing or opening then connects, prepares if no command is held, binds the parameters
 * and runs, in that order. Opening also reads the first row into m_row, from which field reads are
 * served until the next row replaces it. When the connection closes it calls back, and cursor and
 * command are released before their driver connection goes away.
 */
#include "data/SQLDataSet.h"

#include "data/Exception.h"

#include <cmath>

namespace tallyfix {

// ---- TStringList ----------------------------------------------------------

void TStringList::Clear()
{
    m_lines.clear();
    if (m_onChange)
        m_onChange();
}

void TStringList::Add(const std::string& line)
{
    m_lines.push_back(line);
    if (m_onChange)
        m_onChange();
}

// Ends each line with CR LF, the last one too: "a" and "b" give "a\r\nb\r\n", and an empty list
// gives an empty string.
std::string TStringList::Text() const
{
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// ---- conversions across the driver boundary --------------------------------

namespace {

// A driver value as the program's kind of value, its text left in place.
ValueView viewOfDriverValue(const dbx::Value& value)
{
    ValueView view;
    if (value.isNull)
        return view;
    switch (fieldClass(value.type)) {
    case FieldClass::Whole:
    case FieldClass::Truth:
        view.kind = ValueKind::Integer;
        view.integer = static_cast<int32_t>(value.integer);
        break;
    case FieldClass::LargeWhole:
        view.kind = ValueKind::Double;
        // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 arrives as
        // 9007199254740992.
        view.number = static_cast<double>(value.integer);
        break;
    case FieldClass::Fractional:
    case FieldClass::Decimal:
        view.kind = ValueKind::Double;
        view.number = value.number;
        break;
    default:
        view.kind = ValueKind::String;
        view.text = value.text;
        break;
    }
    return view;
}

dbx::Value toDriverValue(const TParam& param)
{
    dbx::Value value;
    value.type = param.DataType();
    value.isNull = param.isNull();
    // A null still carries its declared type to the driver, but no value.
    if (value.isNull)
        return value;
    const FieldValue& v = param.Value();
    // The parameter's declared type, not the kind of value it holds, picks the member filled. A
    // fractional value for a whole-number type is rounded by llrint, which in the default rounding
    // mode takes halves to the even neighbour: 2.5 is sent as 2 and 3.5 as 4.
    if (value.type == FieldType::String)
        value.text = v.kind() == ValueKind::String ? v.text() : valueText(v);
    else if (isWholeNumber(value.type))
        value.integer = v.kind() == ValueKind::Integer ? v.integer() : std::llrint(v.toDouble());
    else
        value.number = v.toDouble();
    return value;
}

} // namespace

// For a string the view refers to the value's own text, so the value must stay alive and unchanged
// while the view is used.
ValueView viewOf(const FieldValue& value)
{
    ValueView view;
    view.kind = value.kind();
    switch (value.kind()) {
    case ValueKind::Integer: view.integer = value.integer(); break;
    case ValueKind::Double: view.number = value.number(); break;
    case ValueKind::String: view.text = value.text(); break;
    case ValueKind::Null: break;
    }
    return view;
}

FieldValue valueOf(const ValueView& view)
{
    switch (view.kind) {
    case ValueKind::Integer: return FieldValue(view.integer);
    case ValueKind::Double: return FieldValue(view.number);
    // Copies the text, so the result outlives the buffer the view refers to.
    case ValueKind::String: return FieldValue(std::string(view.text));
    case ValueKind::Null: break;
    }
    return {};
}

// ---- TCustomSQLDataSet ----------------------------------------------------

TCustomSQLDataSet::TCustomSQLDataSet(std::string name, TSQLConnection* connection)
    : TDataSet(std::move(name)), m_connection(connection)
{
    if (m_connection)
        m_connection->attach(this);
}

TCustomSQLDataSet::~TCustomSQLDataSet()
{
    // The cursor goes before the command that opened it, and both before the connection forgets
    // this dataset.
    m_cursor.reset();
    m_command.reset();
    if (m_connection)
        m_connection->detach(this);
}

TParam& TCustomSQLDataSet::ParamByName(const std::string& name)
{
    if (TParam* param = m_params.FindParam(name))
        return *param;
    throw EDatabaseError(prefixed(Name(), format("Parameter '%s' not found", name.c_str())));
}

void TCustomSQLDataSet::textChanged()
{
    Close();
    m_command.reset();
    if (ParamCheck) {
        m_parsed = parseParameterMarkers(commandText());
        m_params.rebuild(m_parsed.names);
    } else {
        // With ParamCheck off the text goes to the driver as written, and m_params keeps what the
        // caller put there; bindParameters still binds it.
        m_parsed = ParsedSql{commandText(), {}};
    }
}

void TCustomSQLDataSet::prepare()
{
    // The command is kept between runs, so repeated executions with new parameter values prepare
    // only once.
    if (m_command)
        return;
    if (m_parsed.sql.empty()) {
        // Nothing to prepare: report the last database error, if any.
        if (!m_lastError.empty())
            throw EDatabaseError(m_lastError);
        throw EDatabaseError("Unable to execute Query");
    }
    dbx::IConnection& connection = m_connection->driverConnection();
    std::unique_ptr<dbx::ICommand> command;
    dbx::Status status = connection.newCommand(command);
    if (status != dbx::Success)
        m_connection->raiseStatementError(status, connection.lastError(), m_lastError,
                                          connection.lastErrorCodes());
    status = command->prepare(m_parsed.sql, m_connection->rowsetSize());
    if (status != dbx::Success)
        m_connection->raiseStatementError(status, command->lastError(), m_lastError,
                                          command->lastErrorCodes());
    // Stored only after a successful prepare; after a failure m_command stays empty and the next
    // call tries again.
    m_command = std::move(command);
}

void TCustomSQLDataSet::bindParameters()
{
    std::vector<dbx::Value> values;
    values.reserve(static_cast<size_t>(m_params.Count()));
    for (int i = 0; i < m_params.Count(); ++i) {
        TParam& param = m_params[i];
        if (param.Direction == ParamDirection::Unknown)
            param.Direction = ParamDirection::Input;
        // A parameter nobody gave a type stops the run before anything reaches the driver; a null
        // whose type is known passes.
        if (param.DataType() == FieldType::Unknown)
            throw EDatabaseError(format("No value for parameter '%s'", param.Name().c_str()));
        values.push_back(toDriverValue(param));
    }
    const dbx::Status status = m_command->bind(values);
    if (status != dbx::Success)
        raiseDriverError(status);
}

void TCustomSQLDataSet::raiseDriverError(dbx::Status status)
{
    // Message and codes are copied first, because raiseStatementError closes the connection when
    // the attachment is lost, and connectionClosing then destroys the command they come from.
    const std::string message = m_command ? m_command->lastError() : std::string();
    const dbx::ErrorCodes codes = m_command ? m_command->lastErrorCodes() : dbx::ErrorCodes{};
    m_connection->raiseStatementError(status, message, m_lastError, codes);
}

int64_t TCustomSQLDataSet::ExecSQL()
{
    int64_t rowsAffected = 0;
    execute(&rowsAffected);
    return rowsAffected;
}

void TCustomSQLDataSet::ExecSQLUncounted()
{
    execute(nullptr);
}

void TCustomSQLDataSet::execute(int64_t* count)
{
    if (Active())
        throw EDatabaseError(prefixed(Name(), "Cannot perform this operation on an open dataset"));
    // Must come before prepare: the check after an idle time may close a lost connection, which
    // drops the held command, and prepare then builds one on the new connection.
    m_connection->setConnected(true);
    prepare();
    bindParameters();
    const dbx::Status status = count ? m_command->execute(*count) : m_command->executeUncounted();
    if (status != dbx::Success)
        raiseDriverError(status);
}

void TCustomSQLDataSet::doOpen()
{
    if (commandText().empty())
        throw EDatabaseError("Missing query, table name or procedure name");
    m_connection->setConnected(true);
    prepare();
    bindParameters();
    std::unique_ptr<dbx::ICursor> cursor;
    const dbx::Status status = m_command->open(cursor);
    if (status != dbx::Success)
        raiseDriverError(status);
    // The driver can report success without a result set; a dataset cannot be opened on that.
    if (!cursor)
        throw EDatabaseError(prefixed(Name(), "Cursor not returned from Query"));
    m_cursor = std::move(cursor);
    try {
        buildFields();
        m_row.assign(static_cast<size_t>(m_cursor->columnCount()), FieldValue());
        // Cleared before the first read, since readRow sets it again when the result is empty.
        // Such a dataset opens already at its end.
        setEof(false);
        readRow();
    } catch (...) {
        // A failure while building fields or reading the first row leaves no cursor, fields or row
        // behind.
        doClose();
        throw;
    }
}

void TCustomSQLDataSet::buildFields()
{
    dropBuiltFields();
    for (int i = 0; i < m_cursor->columnCount(); ++i) {
        const dbx::ColumnInfo& column = m_cursor->column(i);
        TField& field = addBuiltField(makeField(column.name, column.type, column.size));
        // The zero-based column index, by which fieldData finds the value in m_row.
        field.FieldNo = i;
        field.Required = column.required;
        field.ReadOnly = column.readOnly;
    }
}

bool TCustomSQLDataSet::fetchNext()
{
    bool atEnd = false;
    const dbx::Status status = m_cursor->next(atEnd);
    if (status != dbx::Success) {
        const std::string message = m_cursor->lastError();
        m_connection->raiseStatementError(status, message, m_lastError, m_cursor->lastErrorCodes());
    }
    return !atEnd;
}

// Fetches the next row into m_row; sets at end when there is none, keeping
// the last row's values.
void TCustomSQLDataSet::readRow()
{
    if (!fetchNext()) {
        setEof(true);
        return;
    }
    for (int i = 0; i < m_cursor->columnCount(); ++i)
        m_row[static_cast<size_t>(i)] = valueOf(viewOfDriverValue(m_cursor->value(i)));
}

// Passes on the current row and all after it: standing on row 3 of 5, the sink gets rows 3, 4 and
// 5. The views are overwritten for the following row, so the sink must copy what it wants to keep.
// m_row stays at the row where the call began.
void TCustomSQLDataSet::readRemaining(RowSink& sink)
{
    if (!Active() || Eof())
        return;
    // The current row was read into m_row already; the rest go from the
    // cursor's buffers to the sink without a copy of their own.
    m_views.resize(m_row.size());
    for (size_t i = 0; i < m_row.size(); ++i)
        m_views[i] = viewOf(m_row[i]);
    sink.addRow(m_views);
    const int columns = m_cursor->columnCount();
    m_views.resize(static_cast<size_t>(columns));
    while (fetchNext()) {
        for (int i = 0; i < columns; ++i)
            m_views[static_cast<size_t>(i)] = viewOfDriverValue(m_cursor->value(i));
        sink.addRow(m_views);
    }
    m_views.clear();
    setEof(true);
}

void TCustomSQLDataSet::Next()
{
    if (!Active() || Eof())
        return;
    readRow();
    // Sent also when the read met the end, so listeners learn of that too.
    notify(DataEvent::Scrolled);
}

void TCustomSQLDataSet::doClose()
{
    // Ending the cursor lets the driver end the query's own transaction.
    m_cursor.reset();
    m_row.clear();
    dropBuiltFields();
}

// The parsed text and the parameters stay, so the next run can prepare again on a new connection.
void TCustomSQLDataSet::connectionClosing()
{
    Close();
    m_command.reset();
}

FieldValue TCustomSQLDataSet::fieldData(const TField& field) const
{
    // A field without a column in the current row, as after closing when m_row is empty, reads as
    // a default value instead of failing.
    if (field.FieldNo < 0 || static_cast<size_t>(field.FieldNo) >= m_row.size())
        return {};
    return m_row[static_cast<size_t>(field.FieldNo)];
}

void TCustomSQLDataSet::checkFieldWrite(const TField&)
{
    // A query is read forward only.
    throw EDatabaseError(prefixed(Name(), "Dataset not in edit or insert mode"));
}

void TCustomSQLDataSet::storeFieldData(TField&, FieldValue) {}

// ---- TSQLQuery, TSQLDataSet ------------------------------------------------

TSQLQuery::TSQLQuery(std::string name, TSQLConnection* connection)
    : TCustomSQLDataSet(std::move(name), connection)
{
    // Each Clear and each Add runs textChanged, so a statement built from three added lines is
    // parsed three times, and changing a line closes an open query.
    SQL.setOnChange([this] { textChanged(); });
}

TSQLDataSet::TSQLDataSet(std::string name, TSQLConnection* connection)
    : TCustomSQLDataSet(std::move(name), connection)
{
}

void TSQLDataSet::setCommandText(const std::string& text)
{
    if (text == m_commandText)
        return;
    const size_t start = text.find_first_not_of(' ');
    // Only leading spaces are cut, not tabs or line breaks; a text of nothing but spaces becomes
    // empty.
    m_commandText = start == std::string::npos ? std::string() : text.substr(start);
    textChanged();
}

void TSQLDataSet::setParams(const TParams& params)
{
    // Set the command text first: with ParamCheck on, a change of text rebuilds this list from the
    // markers.
    Params().assign(params);
}

} // namespace tallyfix
