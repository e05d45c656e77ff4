/*
 * Runs prepared statements for the driver boundary and hands out their rows. A Command holds one
 * statement of its Session together with the bound values; prepare comes first, then bind if there
 * are parameters, then any of the executing calls, as often as wanted. Writing goes through the
 * session's runWriting, while opened queries read in a transaction that their StatementCursor
 * keeps. That cursor shares the statement with the Command and notices by an epoch number when the
 * statement has moved on without it. Errors are thrown inside and become a Status at the boundary.
 */
#include "driver/Command.h"

#include "driver/Failure.h"

#include <algorithm>

namespace tallyfix::dbx::fb {
namespace {

// What an index out of range reads.
const ColumnInfo noColumn{};
// These live at namespace scope because column() and value() return references, which must stay
// valid after the call.
const Value noValue{};

} // namespace

Command::~Command() { releaseStatements(); }

// Clearing oneRowTried_ lets the next prepared text try its own RETURNING form.
void Command::releaseStatements() noexcept
{
    session_->release(std::move(statement_));
    session_->release(std::move(oneRow_));
    oneRowTried_ = false;
}

// Wraps the body of a public call: it reports failure by throwing, last_ is what lastError() reads
// afterwards, and the callback tells the session that its connection is gone.
template <typename Body>
Status Command::run(Body&& body)
{
    return guarded(last_, std::forward<Body>(body), [this] { session_->markConnectionLost(); });
}

// Throws when there is no usable statement, so it has to be called inside run().
Statement& Command::prepared()
{
    if (!statement_ || !statement_->usable())
        throw DriverError(InvalidHandle, "Statement not prepared");
    return *statement_;
}

Status Command::prepare(const std::string& sql, int /*rowsetSize: the client fetches in batches itself*/)
{
    // The old values and the bound flag go before the new text is tried, so even a failed prepare
    // leaves nothing behind that belonged to the old parameters.
    releaseStatements();
    parameters_.clear();
    bound_ = false;
    return run([&] { statement_ = session_->prepare(sql); });
}

int Command::parameterCount() const
{
    // Runs outside run() and so must not throw: without a usable statement the answer is 0.
    return statement_ && statement_->usable() ? statement_->parameterCount() : 0;
}

Status Command::bind(const std::vector<Value>& parameters)
{
    return run([&] {
        // The count is checked before anything is stored, so a refused bind leaves the earlier
        // values in force.
        if (static_cast<int>(parameters.size()) != prepared().parameterCount())
            throw DriverError(OutOfRange, std::to_string(parameters.size()) + " values for "
                                              + std::to_string(prepared().parameterCount())
                                              + " parameters");
        // A copy is kept because execution may point straight into the values' text. It serves
        // repeated executions until the next prepare or bind.
        parameters_ = parameters;
        bound_ = true;
    });
}

// A statement with parameters runs only once they have values.
void Command::requireBound(const Statement& statement) const
{
    if (statement.parameterCount() > 0 && !bound_)
        throw DriverError(ParamNotSet, "Parameters not bound");
}

void Command::runCommand(int64_t* count)
{
    Statement& statement = prepared();
    requireBound(statement);
    if (statement.kind() == isc_info_sql_stmt_ddl)
        session_->releaseMetadata();
    if (statement.returnsCursor()) {
        // A query run as a command: run it, read nothing.
        auto transaction = session_->queryTransaction();
        statement.execute(*transaction, parameters_);
        // Closed at once, so that no server cursor stays open on a statement that may be executed
        // again.
        statement.closeCursor();
        if (count)
            *count = 0;
        return;
    }
    session_->runWriting([&](Transaction& transaction) {
        statement.execute(transaction, parameters_);
        // Asked for only when the caller wants it, and inside the same writing step, directly
        // after the execution it refers to.
        if (count)
            *count = statement.rowsAffected();
    });
}

Status Command::execute(int64_t& rowsAffected)
{
    rowsAffected = 0;
    return run([&] { runCommand(&rowsAffected); });
}

Status Command::executeUncounted()
{
    return run([&] { runCommand(nullptr); });
}

Statement* Command::oneRowStatement()
{
    if (!oneRowTried_) {
        // Set before the attempt, so that a text which cannot take the addition is not prepared
        // again on each call.
        oneRowTried_ = true;
        try {
            // The line break keeps a "--" comment at the end of the text from swallowing the added
            // clause.
            oneRow_ = session_->prepare(prepared().sql() + "\nRETURNING 1");
            if (!oneRow_->returnsSingleRow())
                oneRow_.reset();
        } catch (const DriverError&) {
            // A text that cannot take it is counted the long way; a lost
            // connection is reported by that too.
            oneRow_.reset();
        }
    }
    return oneRow_ && oneRow_->usable() ? oneRow_.get() : nullptr;
}

Status Command::executeOneRow(RowMatch& match)
{
    match = RowMatch::None;
    return run([&] {
        Statement& statement = prepared();
        const int kind = statement.kind();
        // Only UPDATE and DELETE take the short way; other kinds, and texts that cannot take
        // RETURNING, are run normally and judged by their row count: 0 is None, 1 is One, 3 is
        // Several.
        Statement* checked = kind == isc_info_sql_stmt_update || kind == isc_info_sql_stmt_delete
            ? oneRowStatement()
            : nullptr;
        if (!checked) {
            int64_t rows = 0;
            runCommand(&rows);
            match = rows == 0 ? RowMatch::None : rows == 1 ? RowMatch::One : RowMatch::Several;
            return;
        }
        requireBound(statement);
        // The constant comes back with the one row changed, null when none
        // was; more than one is the server's singleton error, and the
        // statement is undone. No second round trip for a row count.
        session_->runWriting([&](Transaction& transaction) {
            try {
                checked->execute(transaction, parameters_);
            } catch (const DriverError& e) {
                // The whole status vector is searched for the singleton error. It is caught inside
                // the body, so runWriting sees a normal end; any other error goes on to it.
                const auto& codes = e.codes().status;
                if (std::find(codes.begin(), codes.end(), gds::singletonSelect) == codes.end())
                    throw;
                match = RowMatch::Several;
                return;
            }
            std::vector<Value> row;
            checked->readRow(transaction, row);
            match = !row.empty() && !row[0].isNull ? RowMatch::One : RowMatch::None;
        });
    });
}

Status Command::open(std::unique_ptr<ICursor>& cursor)
{
    // Dropping the caller's earlier cursor first closes it before the statement runs again. The
    // pointer stays null on failure, and also on success when the statement gives no rows, so a
    // caller must test it.
    cursor.reset();
    return run([&] {
        Statement& statement = prepared();
        requireBound(statement);
        if (statement.returnsCursor()) {
            // Outside an explicit transaction the cursor reads in the shared
            // read-only transaction; a locking query (SELECT ... FOR UPDATE)
            // in a read-write one of its own.
            const bool own = !session_->inExplicitTransaction()
                && statement.kind() == isc_info_sql_stmt_select_for_upd;
            // Only a transaction started here is the cursor's to commit; one from
            // queryTransaction() is left to the session.
            auto transaction = own ? session_->startWriteTransaction() : session_->queryTransaction();
            statement.execute(*transaction, parameters_);
            cursor = std::make_unique<StatementCursor>(session_, statement_, transaction, own);
        } else if (statement.returnsSingleRow()) {
            std::vector<Value> row;
            session_->runWriting([&](Transaction& transaction) {
                statement.execute(transaction, parameters_);
                // Read inside the writing step, while the transaction is there for large objects.
                // The cursor made below owns its columns and row and needs neither statement nor
                // transaction.
                statement.readRow(transaction, row);
            });
            cursor = std::make_unique<SingleRowCursor>(statement.columns(), std::move(row));
        } else {
            runCommand(nullptr);
        }
    });
}

Status Command::executeSingleRow(std::vector<Value>& row)
{
    row.clear();
    return run([&] {
        Statement& statement = prepared();
        requireBound(statement);
        // Refused before anything is sent, so a statement without a row has no effect.
        if (!statement.returnsCursor() && !statement.returnsSingleRow())
            throw DriverError(InvalidParam, "The statement gives no row");
        // The row comes back with the call, a query's as a singleton: its
        // cursor is never left open.
        session_->runWriting([&](Transaction& transaction) {
            statement.executeSingleton(transaction, parameters_);
            statement.readRow(transaction, row);
        });
    });
}

// Has to be built after the statement was executed, since it records the epoch of that execution.
// epoch_ and columns_ are read from the member statement_, as the parameter is already moved from;
// this relies on statement_ being declared before them.
StatementCursor::StatementCursor(std::shared_ptr<Session> session,
                                 std::shared_ptr<Statement> statement,
                                 std::shared_ptr<Transaction> transaction, bool commitOnClose)
    : session_(std::move(session)), statement_(std::move(statement)),
      epoch_(statement_->cursorEpoch()), transaction_(std::move(transaction)),
      commitOnClose_(commitOnClose), columns_(statement_->columns())
{
}

StatementCursor::~StatementCursor()
{
    // If the statement has been executed again, its open cursor belongs to someone else and must
    // not be closed here. The cursor is closed before its transaction is committed.
    if (current())
        statement_->closeCursor();
    finish();
}

// Reached at the last row and again from the destructor; the active() test keeps the second call
// from committing twice. A failed commit cannot be reported from here, so the transaction is
// abandoned.
void StatementCursor::finish() noexcept
{
    if (commitOnClose_ && transaction_->active()) {
        try {
            transaction_->commit();
        } catch (const DriverError&) {
            transaction_->abandon();
        }
    }
}

bool StatementCursor::current() const
{
    return statement_->cursorEpoch() == epoch_ && statement_->usable();
}

const ColumnInfo& StatementCursor::column(int index) const
{
    return index >= 0 && index < columnCount() ? columns_[static_cast<size_t>(index)] : noColumn;
}

const Value& StatementCursor::value(int index) const
{
    // row_ is empty before the first next() and after the end, so those reads give noValue too.
    // The reference points into row_, which the following next() overwrites.
    return index >= 0 && static_cast<size_t>(index) < row_.size() ? row_[static_cast<size_t>(index)]
                                                                  : noValue;
}

Status StatementCursor::next(bool& atEnd)
{
    atEnd = atEnd_;
    // Once the end is reached, further calls succeed without touching the statement, which may be
    // in use again by then.
    if (atEnd_)
        return Success;
    return guarded(
        last_,
        [&] {
            if (!current())
                throw DriverError(InvalidHandle, "Cursor closed");
            if (statement_->fetch()) {
                statement_->readRow(*transaction_, row_);
            } else {
                // Set before the cursor is closed, so the end stays recorded even if closing
                // fails.
                atEnd_ = true;
                row_.clear();
                statement_->closeCursor();
                // Nothing more to read: the cursor's own transaction can end now.
                finish();
            }
            atEnd = atEnd_;
        },
        [this] { session_->markConnectionLost(); });
}

const ColumnInfo& SingleRowCursor::column(int index) const
{
    return index >= 0 && index < columnCount() ? columns_[static_cast<size_t>(index)] : noColumn;
}

const Value& SingleRowCursor::value(int index) const
{
    // The row can be read only while the cursor stands on it, not before the first next() or after
    // the second.
    return position_ == 0 && index >= 0 && static_cast<size_t>(index) < row_.size()
        ? row_[static_cast<size_t>(index)]
        : noValue;
}

Status SingleRowCursor::next(bool& atEnd)
{
    // Goes from -1 to 0 on the first call, which gives the row, and to 1 on the second, which
    // reports the end; it stays at 1 from then on.
    if (position_ < 1)
        ++position_;
    atEnd = position_ > 0;
    return Success;
}

} // namespace tallyfix::dbx::fb
