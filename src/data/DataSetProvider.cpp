/*
 * Carries rows from a source data set to a cache and writes the cache's edits back as UPDATE
 * statements. Reading passes on the command text and parameters, streams columns and then rows
 * into a sink, and returns the columns with the sort order found in the SQL. Writing back locates
 * each row by its values as first read, so a row that someone else has changed in those columns is
 * not matched. The preview and the real apply share one statement builder and test failures in the
 * same order. A small tokenizer serves both directions, finding the ORDER BY columns and the table
 * name.
 */
#include "data/DataSetProvider.h"

#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <strings.h>

namespace tallyfix {

namespace {

std::string upper(std::string text)
{
    // The cast to unsigned char matters: toupper is undefined for a negative char, which bytes
    // from 0x80 can be.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isWordChar(char c)
{
    // The dot and the double quote count as word characters so that a qualified or quoted name
    // stays one token; bytes from 0x80 keep UTF-8 names whole.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'
        || c == '"' || static_cast<unsigned char>(c) >= 0x80;
}

// The words of a SQL text outside quoted literals, upper-cased for keywords,
// with commas and parentheses as words of their own.
struct Token {
    // Names are taken from this spelling, keywords are compared in the upper-cased one.
    std::string text;
    std::string upperText;
};

std::vector<Token> tokenize(const std::string& sql)
{
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < sql.size()) {
        const char c = sql[pos];
        if (c == '\'') {
            // A doubled quote needs no special case: 'it''s' is skipped as two literals side by
            // side. A literal that is never closed swallows the rest of the text.
            const size_t end = sql.find('\'', pos + 1);
            pos = end == std::string::npos ? sql.size() : end + 1;
            continue;
        }
        if (isWordChar(c)) {
            size_t end = pos;
            bool quoted = false;
            // Between double quotes every character belongs to the word, so "Order Date" is one
            // token and its first part cannot pass for the keyword ORDER.
            while (end < sql.size() && (isWordChar(sql[end]) || (quoted && sql[end] != '"'))) {
                if (sql[end] == '"')
                    quoted = !quoted;
                ++end;
            }
            const std::string word = sql.substr(pos, end - pos);
            tokens.push_back({word, upper(word)});
            pos = end;
            continue;
        }
        // Other characters, such as spaces and operators, only separate words and leave no token.
        if (c == ',' || c == '(' || c == ')' || c == ';')
            tokens.push_back({std::string(1, c), std::string(1, c)});
        ++pos;
    }
    return tokens;
}

std::string unqualified(const std::string& name)
{
    // Keeps the part after the last dot and strips its double quotes: S."Item" gives Item, the
    // form in which packet columns are compared.
    const size_t dot = name.rfind('.');
    std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
    if (last.size() >= 2 && last.front() == '"' && last.back() == '"')
        last = last.substr(1, last.size() - 2);
    return last;
}

// The default order of a packet: the columns named after ORDER BY.
std::vector<std::pair<int, bool>> orderFromSql(const std::string& sql,
                                               const std::vector<PacketColumn>& columns)
{
    const std::vector<Token> tokens = tokenize(sql);
    // Without an ORDER BY this start makes the second loop run zero times, and the order stays
    // empty. The search does not stop at the first hit, so the last ORDER BY in the text counts,
    // not one in an earlier subquery.
    size_t start = tokens.size();
    for (size_t i = 0; i + 1 < tokens.size(); ++i)
        if (tokens[i].upperText == "ORDER" && tokens[i + 1].upperText == "BY")
            start = i + 2;
    std::vector<std::pair<int, bool>> order;
    for (size_t i = start; i < tokens.size(); ++i) {
        const std::string& word = tokens[i].text;
        if (word == "," || tokens[i].upperText == "ASC" || tokens[i].upperText == "DESC")
            continue;
        if (word == ")" || word == ";" || tokens[i].upperText == "ROWS")
            break;
        const std::string name = unqualified(word);
        // The direction is read one token ahead. With columns ID, NAME, the text ORDER BY NAME
        // DESC, ID gives (1, true) and then (0, false). A word that matches no column name adds
        // nothing.
        const bool descending = i + 1 < tokens.size() && tokens[i + 1].upperText == "DESC";
        for (size_t c = 0; c < columns.size(); ++c)
            if (strcasecmp(columns[c].name.c_str(), name.c_str()) == 0) {
                order.emplace_back(static_cast<int>(c), descending);
                break;
            }
    }
    return order;
}

} // namespace

std::string tableNameFromSql(const std::string& sql)
{
    const std::vector<Token> tokens = tokenize(sql);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].upperText != "FROM")
            continue;
        // Only the first FROM decides. When a parenthesis follows it, as with a subquery, the
        // result is empty, and write-back reports that as having no table. The name keeps its
        // qualifier and quotes.
        std::string name = tokens[i + 1].text;
        if (name == "(" || name == "," || name == ")" || name == ";")
            return {};
        while (!name.empty() && name.back() == ';')
            name.pop_back();
        return name;
    }
    return {};
}

std::string quoteName(const std::string& name, const std::string& quote)
{
    if (quote.empty() || name.empty())
        return name;
    const char first = name.front();
    const char last = name.back();
    const auto isQuote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
    // A name that already has a quote at either end is returned untouched, so quoting is not
    // applied twice.
    if (isQuote(first) || isQuote(last))
        return name;
    std::string quoted;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        // Each dotted part is quoted on its own: with a double quote, S.ITEM becomes "S"."ITEM".
        // For the last part dot is npos, and substr cuts the huge count at the end of the name.
        quoted += quote + name.substr(start, dot - start) + quote;
        if (dot == std::string::npos)
            break;
        quoted += '.';
        start = dot + 1;
    }
    return quoted;
}

// ---- reading ---------------------------------------------------------------

DataPacket TDataSetProvider::getRecords(const std::string& commandText, const TParams& params,
                                        PacketSink& sink)
{
    if (!DataSet)
        throw EDatabaseError(prefixed(Name(), "Missing data provider or data packet"));
    bool textChanged = false;
    // An empty text means the source keeps the command it has; only a real text needs the
    // permission.
    if (!commandText.empty()) {
        if (!poAllowCommandText)
            throw EDatabaseError("CommandText changes are not allowed");
        const std::string before = DataSet->commandText();
        DataSet->setCommandText(commandText);
        // Compares the text as the data set reports it before and after, so sending the same
        // command again does not count as a change.
        textChanged = DataSet->commandText() != before;
    }
    // A re-parsed source text has lost its values: pass them again then too.
    if (textChanged || !m_paramsPassed || !params.sameAs(m_lastParams)) {
        DataSet->setParams(params);
        // Remembered so that the next call with equal values and unchanged text can skip passing
        // them.
        m_lastParams.assign(params);
        m_paramsPassed = true;
    }

    DataPacket packet;
    try {
        DataSet->Open();
        for (int i = 0; i < DataSet->FieldCount(); ++i) {
            const TField& field = DataSet->Field(i);
            packet.columns.push_back(
                {field.FieldName(), field.DataType(), field.Size, field.Required, field.ReadOnly});
        }
        // The columns go out before the first row, so the sink knows the layout that the rows
        // follow.
        sink.columns(packet.columns);
        // The rows go straight from the cursor to the sink: no copy of a
        // row of their own on the way.
        DataSet->readRemaining(sink);
        DataSet->Close();
    } catch (...) {
        // Closes the source on failure as well, so the next call really opens it again; Open would
        // return at once on a set still active. After a failed open this does nothing, because the
        // set never became active.
        DataSet->Close();
        throw;
    }
    const auto sameNames = [](const std::vector<PacketColumn>& a, const std::vector<PacketColumn>& b) {
        // Compares position by position and with regard to case; giving both ends makes lists of
        // different length unequal.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const PacketColumn& x, const PacketColumn& y) { return x.name == y.name; });
    };
    // The order holds column indexes, so it depends on the column list as well as the text. It is
    // parsed again only when one of them differs from the last call.
    if (DataSet->commandText() != m_orderText || !sameNames(packet.columns, m_orderColumns)) {
        m_order = orderFromSql(DataSet->commandText(), packet.columns);
        m_orderText = DataSet->commandText();
        m_orderColumns = packet.columns;
    }
    packet.order = m_order;
    return packet;
}

void TDataSetProvider::reset()
{
    // Makes the next getRecords pass its parameters even if they equal the last ones.
    m_paramsPassed = false;
    m_lastParams.clear();
}

// ---- write-back ------------------------------------------------------------

namespace {

bool locatesRow(const PacketColumn& column)
{
    // Large objects stay out of the WHERE clause, though an edited one may still be set.
    if (column.type == FieldType::Blob || column.type == FieldType::Memo)
        return false;
    // A value of 8192 bytes or more cannot locate a row.
    return !(column.type == FieldType::String && column.size >= 8191);
}

bool isSettable(const PacketColumn& column)
{
    // This limits the SET list only; read-only and auto-increment columns still help to locate the
    // row.
    return !column.readOnly && column.type != FieldType::AutoInc;
}

dbx::Value driverValue(const PacketColumn& column, const FieldValue& value)
{
    dbx::Value result;
    // Set before the null check, so that a null also reaches the driver with its column's type.
    result.type = column.type;
    result.isNull = value.isNull();
    if (result.isNull)
        return result;
    switch (value.kind()) {
    case ValueKind::Integer:
        // A number fills both numeric members, and the text too for a String column, so the value
        // is there in whichever form the column's type calls for.
        result.integer = value.integer();
        result.number = value.integer();
        if (column.type == FieldType::String)
            result.text = std::to_string(value.integer());
        break;
    case ValueKind::Double:
        result.number = value.number();
        // The cast drops the fraction: 2.9 gives 2 here, while number keeps 2.9.
        result.integer = static_cast<int64_t>(value.number());
        if (column.type == FieldType::String)
            result.text = generalNumberText(value.number());
        break;
    case ValueKind::String:
        result.text = value.text();
        break;
    case ValueKind::Null:
        break;
    }
    return result;
}

// The statements prepared during one apply. They are released when the
// connection closes under them (a lost attachment), before the driver's
// connection goes away.
class PreparedUpdates : public ConnectionClient {
public:
    explicit PreparedUpdates(TSQLConnection& connection) : m_connection(connection)
    {
        m_connection.attach(this);
    }
    ~PreparedUpdates() override
    {
        // The commands are released while this object is still attached, so a closing connection
        // can reach it for as long as it holds any.
        commands.clear();
        m_connection.detach(this);
    }
    void connectionClosing() override { commands.clear(); }
    void clear() { commands.clear(); }

    // Keyed by the full SQL text. Rows share a command when they set the same columns and have
    // nulls in the same places, since a null original changes the WHERE text.
    std::map<std::string, std::unique_ptr<dbx::ICommand>> commands;

private:
    TSQLConnection& m_connection;
};

// Runs one UPDATE, preparing each distinct text once per apply, and tells
// whether it changed exactly the one row it locates.
dbx::RowMatch runUpdate(TSQLConnection& connection, PreparedUpdates& prepared,
                        const UpdateStatement& statement, std::string& lastError)
{
    dbx::IConnection& driver = connection.driverConnection();
    // The first use of a text inserts an empty pointer, which marks it as not yet prepared. The
    // reference stays valid when other entries are added, as map nodes do not move.
    std::unique_ptr<dbx::ICommand>& command = prepared.commands[statement.sql];
    if (!command) {
        dbx::Status status = driver.newCommand(command);
        if (status != dbx::Success)
            connection.raiseStatementError(status, driver.lastError(), lastError,
                                           driver.lastErrorCodes());
        status = command->prepare(statement.sql, connection.rowsetSize());
        if (status != dbx::Success) {
            // The message and codes are copied first because the reset destroys the command that
            // holds them. The reset is needed so that a later row with the same text does not find
            // a command whose prepare failed.
            const std::string message = command->lastError();
            const dbx::ErrorCodes codes = command->lastErrorCodes();
            command.reset();
            connection.raiseStatementError(status, message, lastError, codes);
        }
    }
    dbx::Status status = command->bind(statement.values);
    dbx::RowMatch match = dbx::RowMatch::None;
    // Runs only after a successful bind; the check below handles a failure of either step.
    if (status == dbx::Success)
        status = command->executeOneRow(match);
    if (status != dbx::Success)
        connection.raiseStatementError(status, command->lastError(), lastError,
                                       command->lastErrorCodes());
    return match;
}

} // namespace

UpdateStatement buildUpdateStatement(const std::string& table, const std::string& quote,
                                     const std::vector<PacketColumn>& columns, const ChangedRow& row)
{
    UpdateStatement statement;
    std::string set;
    for (size_t i = 0; i < columns.size(); ++i) {
        // The changed, current and original lists run parallel to columns and must be at least as
        // long.
        if (!row.changed[i] || !isSettable(columns[i]))
            continue;
        set += (set.empty() ? "" : ", ") + quoteName(columns[i].name, quote) + " = ?";
        // Values are appended in the order of their markers, first SET and then WHERE;
        // valueColumns grows in step with them.
        statement.values.push_back(driverValue(columns[i], row.current[i]));
        statement.valueColumns.push_back(columns[i].name);
    }
    // The statement goes back with an empty sql, which both callers take to mean that the row has
    // nothing to write.
    if (set.empty())
        return statement;
    std::string where;
    // All columns able to locate a row take part, edited ones with their old value. With ID 7,
    // NAME edited from A to B and NOTE null, the clauses are SET NAME = ? WHERE ID = ? AND NAME =
    // ? AND NOTE IS NULL, with the values B, 7, A.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!locatesRow(columns[i]))
            continue;
        where += where.empty() ? "" : " AND ";
        // In SQL a comparison with null is never true, so a null needs IS NULL; that has no marker
        // and therefore adds no value.
        if (row.original[i].isNull()) {
            where += quoteName(columns[i].name, quote) + " IS NULL";
        } else {
            where += quoteName(columns[i].name, quote) + " = ?";
            statement.values.push_back(driverValue(columns[i], row.original[i]));
            statement.valueColumns.push_back(columns[i].name);
        }
    }
    // When no column can locate the row, the sql below ends in a bare WHERE. Callers must test
    // hasKey before running it.
    statement.hasKey = !where.empty();
    statement.sql = "UPDATE " + quoteName(table, quote) + " SET " + set + " WHERE " + where;
    return statement;
}

PendingUpdates TDataSetProvider::pendingUpdates(const std::vector<PacketColumn>& columns,
                                                const std::vector<ChangedRow>& changes) const
{
    if (!DataSet || !DataSet->SQLConnection())
        throw EDatabaseError(prefixed(Name(), "Missing data provider or data packet"));
    PendingUpdates pending;
    pending.table = tableNameFromSql(DataSet->commandText());
    pending.quote = DataSet->SQLConnection()->IdentifierQuote();
    for (const ChangedRow& row : changes) {
        UpdateStatement statement = buildUpdateStatement(pending.table, pending.quote, columns, row);
        // The failures in applyUpdates' order; the first one is what it reports.
        if (pending.table.empty())
            pending.failure = writeBackMessage::noTable;
        else if (statement.sql.empty())
            continue;  // nothing this row changed can be written: counts as written
        else if (!statement.hasKey)
            pending.failure = writeBackMessage::noKey;
        if (!pending.failure.empty()) {
            // A failure empties the list, so the result holds either all the statements or a
            // reason, never a partial set.
            pending.statements.clear();
            break;
        }
        pending.statements.push_back(std::move(statement));
    }
    return pending;
}

std::vector<ApplyError> TDataSetProvider::applyUpdates(const std::vector<PacketColumn>& columns,
                                                       const std::vector<ChangedRow>& changes,
                                                       int maxErrors)
{
    if (!DataSet || !DataSet->SQLConnection())
        throw EDatabaseError(prefixed(Name(), "Missing data provider or data packet"));
    TSQLConnection& connection = *DataSet->SQLConnection();
    // Our own transaction unless the caller holds one: rolled back by the
    // guard on every way out but the commit below.
    std::optional<TransactionGuard> transaction;
    // When the caller already has a transaction the guard stays empty, and neither commit nor
    // rollback happens here; the outcome is then the caller's to decide.
    if (!connection.TransactionActive())
        transaction.emplace(connection, connection.IsolationSetting());

    const std::string table = tableNameFromSql(DataSet->commandText());
    const std::string quote = connection.IdentifierQuote();
    std::vector<ApplyError> errors;
    bool rolledBack = false;
    // Declared after the guard and so destroyed before it: when an exception leaves this method,
    // the prepared statements are gone by the time the guard rolls back.
    PreparedUpdates prepared(connection);
    std::string lastError;

    for (size_t index = 0; index < changes.size(); ++index) {
        std::string failure;
        DatabaseErrorKind kind = DatabaseErrorKind::Other;
        const UpdateStatement statement =
            buildUpdateStatement(table, quote, columns, changes[index]);
        if (table.empty()) {
            failure = writeBackMessage::noTable;
        } else if (statement.sql.empty()) {
            continue;  // nothing this row changed can be written: counts as written
        } else if (!statement.hasKey) {
            failure = writeBackMessage::noKey;
        } else {
            try {
                const dbx::RowMatch match = runUpdate(connection, prepared, statement, lastError);
                // No match means that the row was deleted or that a locating column no longer
                // holds the value first read.
                if (match == dbx::RowMatch::None) {
                    failure = writeBackMessage::notFound;
                } else if (match == dbx::RowMatch::Several) {
                    // The update has already touched more than the one row, so our own transaction
                    // is undone at once, including the rows written before. With a caller's
                    // transaction the case is only recorded as this row's failure.
                    if (transaction && !rolledBack) {
                        transaction->rollback();
                        rolledBack = true;
                    }
                    failure = writeBackMessage::severalRows;
                }
            } catch (const EDatabaseError& error) {
                failure = error.message();
                kind = error.errorKind();
                // With the connection still up, the error counts against this row and the loop
                // goes on to the next, within the limit.
                if (!connection.connected())
                    throw;  // the connection is gone: not a row's failure
            }
        }
        if (failure.empty())
            continue;
        // The index is the row's position in changes, which lets the caller find the failed row.
        // With maxErrors 0 the first failure ends the loop, with 2 the third does, and -1 sets no
        // limit.
        errors.push_back({static_cast<int>(index), failure, kind});
        // Nothing may run after the rollback: it would no longer be undone.
        if (rolledBack || (maxErrors != -1 && static_cast<int>(errors.size()) > maxErrors))
            break;
    }

    // The statements are released before the transaction is ended.
    prepared.clear();
    if (transaction && !rolledBack) {
        // Failures up to the limit still commit the rows that went through: with maxErrors 2, two
        // errors commit and a third rolls everything back. With -1 the commit happens however many
        // rows failed, unless the rollback above came first.
        if (maxErrors == -1 || maxErrors >= static_cast<int>(errors.size()))
            transaction->commit();
        else
            transaction->rollback();
    }
    return errors;
}

} // namespace tallyfix
