#pragma once
// Commands and cursors of the driver boundary over a Session.

#include "driver/DbxDriver.h"
#include "driver/Failure.h"
#include "driver/Session.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix::dbx::fb {

class Command final : public ICommand {
public:
    explicit Command(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~Command() override;

    Status prepare(const std::string& sql, int rowsetSize) override;
    int parameterCount() const override;
    Status bind(const std::vector<Value>& parameters) override;
    Status execute(int64_t& rowsAffected) override;
    Status executeUncounted() override;
    Status executeOneRow(RowMatch& match) override;
    Status open(std::unique_ptr<ICursor>& cursor) override;
    Status executeSingleRow(std::vector<Value>& row) override;
    std::string lastError() const override { return last_.message; }
    ErrorCodes lastErrorCodes() const override { return last_.codes; }

private:
    template <typename Body>
    Status run(Body&& body);
    Statement& prepared();
    void requireBound(const Statement& statement) const;
    // Runs the statement; asks for the rows affected when count is given.
    void runCommand(int64_t* count);
    // The prepared text with "RETURNING 1" added, prepared on first use;
    // null when the text cannot take it.
    Statement* oneRowStatement();
    void releaseStatements() noexcept;

    std::shared_ptr<Session> session_;
    std::shared_ptr<Statement> statement_;
    std::shared_ptr<Statement> oneRow_;
    bool oneRowTried_ = false;
    std::vector<Value> parameters_;
    bool bound_ = false;
    LastFailure last_;
};

// The rows of a query, fetched from its open server cursor.
class StatementCursor final : public ICursor {
public:
    // `commitOnClose`: the transaction is the cursor's own (a locking query's)
    // and is committed when the cursor is destroyed or has read its last row.
    StatementCursor(std::shared_ptr<Session> session, std::shared_ptr<Statement> statement,
                    std::shared_ptr<Transaction> transaction, bool commitOnClose);
    ~StatementCursor() override;

    int columnCount() const override { return static_cast<int>(columns_.size()); }
    const ColumnInfo& column(int index) const override;
    Status next(bool& atEnd) override;
    const Value& value(int index) const override;
    std::string lastError() const override { return last_.message; }
    ErrorCodes lastErrorCodes() const override { return last_.codes; }

private:
    bool current() const;
    void finish() noexcept;

    std::shared_ptr<Session> session_;
    std::shared_ptr<Statement> statement_;
    unsigned epoch_;
    std::shared_ptr<Transaction> transaction_;
    bool commitOnClose_;
    std::vector<ColumnInfo> columns_;
    std::vector<Value> row_;
    bool atEnd_ = false;
    LastFailure last_;
};

// The one row a procedure call or a statement with RETURNING gives back.
class SingleRowCursor final : public ICursor {
public:
    SingleRowCursor(std::vector<ColumnInfo> columns, std::vector<Value> row)
        : columns_(std::move(columns)), row_(std::move(row)) {}

    int columnCount() const override { return static_cast<int>(columns_.size()); }
    const ColumnInfo& column(int index) const override;
    Status next(bool& atEnd) override;
    const Value& value(int index) const override;
    std::string lastError() const override { return {}; }

private:
    std::vector<ColumnInfo> columns_;
    std::vector<Value> row_;
    int position_ = -1;
};

} // namespace tallyfix::dbx::fb
