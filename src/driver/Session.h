#pragma once
// The state of one connection that its commands and cursors share: the
// attachment, the settings, the transactions, and the prepared statements
// kept for reuse.
//
// Transactions:
// - an explicit transaction (beginTransaction) carries every command while open;
// - otherwise, with read-committed isolation, a command that writes runs in
//   the connection's auto-commit transaction (isc_tpb_autocommit): the engine
//   commits each statement's work, durably, as the statement completes,
//   which spares a start and a commit per statement. A read-committed
//   statement sees the database as of its own start, so one transaction can
//   serve them all;
// - with snapshot isolation (RepeatableRead) a transaction's snapshot is
//   taken at its start, so each writing statement runs in a transaction of
//   its own, committed as it completes: it sees the database as of its own
//   start and never conflicts with what others committed before it;
// - a query outside an explicit transaction reads in the connection's shared
//   read-only read-committed transaction, which sees each commit as it
//   happens; the server treats such a transaction as committed from its
//   start, so it never holds back the clean-up of old record versions.
//   Statements are prepared in it too;
// - the auto-commit transaction, though each statement's work is committed,
//   keeps the server's oldest snapshot where it was when the transaction
//   started, for as long as it lives: old record versions made since then
//   cannot be cleaned up. endItem() (after each item of a command) ends it
//   once it has lived kAutoCommitLifetime, so no command holds back the
//   clean-up for longer, and items do not each pay a durable commit and a
//   start for it. The read-only transaction holds nothing back: it lives on;
// - endIdle() (when the program goes idle) ends both, so that none outlives
//   a command. A cursor still reading keeps the read-only transaction it was
//   opened in until it is destroyed.

#include "driver/Handles.h"
#include "driver/Statement.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix::dbx::fb {

struct Settings {
    std::string roleName;
    std::string charSet;
    int dialect = 3;
    int connectTimeout = 0;
    bool waitOnLocks = true;
    // Seconds a statement waits for a row another transaction holds before
    // failing with the server's lock time-out; 0 waits without end.
    int lockTimeout = 0;
    int isolation = ReadCommitted;
    bool commitRetain = false;
};

// How long the auto-commit transaction may hold back the clean-up of old
// record versions: a second's versions are few, and one commit a second
// costs a long command next to nothing.
inline constexpr std::chrono::milliseconds kAutoCommitLifetime{1000};

class Session {
public:
    explicit Session(std::shared_ptr<const ClientApi> api);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const ClientApi& api() const { return attachment_->api(); }
    Settings& settings() { return settings_; }

    void connect(const std::string& database, const std::string& user, const std::string& password);
    // Ends every transaction of ours (rolling back) and detaches.
    void disconnect() noexcept;
    bool connected() const { return attachment_->attached(); }
    // Throws DriverError (InvalidHandle) when not connected.
    void requireConnected() const;

    bool connectionLost() const { return connectionLost_; }
    void ping()
    {
        requireConnected();
        attachment_->ping();
    }
    void markConnectionLost() { connectionLost_ = true; }
    // Safe from another thread while a statement runs.
    bool cancel() noexcept { return attachment_->cancel(); }

    void begin(int isolation);
    void commit();
    void rollback();
    // The explicit transaction's work committed; the transaction goes on
    // with the same snapshot.
    void commitRetaining();
    bool inExplicitTransaction() const { return explicit_ != nullptr; }

    // The transaction a query runs in: the explicit one, else the shared
    // read-only one (started when needed).
    std::shared_ptr<Transaction> queryTransaction();
    // A new read-write transaction for one command or one locking query.
    std::shared_ptr<Transaction> startWriteTransaction();
    // Runs `work` in the explicit transaction, or else committed as it
    // completes: in the auto-commit transaction (read committed) or in a
    // transaction of its own (snapshot isolation).
    void runWriting(const std::function<void(Transaction&)>& work);
    // At an item's end: ends the auto-commit transaction once it has lived
    // kAutoCommitLifetime. Its statements are committed already; a failure
    // to end it loses nothing.
    void endItem() noexcept;
    // Ends the auto-commit and the shared read-only transactions, if open.
    void endIdle() noexcept;

    // A prepared statement for `sql`: a kept one when there is one, else a new one.
    std::shared_ptr<Statement> prepare(const std::string& sql);
    // Takes back a statement its command no longer needs, to keep for reuse.
    void release(std::shared_ptr<Statement> statement) noexcept;
    // Drops the kept statements (their server handles lock the tables they use).
    void dropKeptStatements() noexcept;
    // Before a change of metadata: drops the kept statements and ends the
    // shared read-only transaction, which holds on to the tables its
    // statements used until it ends.
    void releaseMetadata() noexcept;

private:
    std::vector<char> transactionParameters(bool write, int isolation, bool autoCommit = false) const;
    std::shared_ptr<Transaction> track(std::shared_ptr<Transaction> transaction);

    std::shared_ptr<Attachment> attachment_;
    Settings settings_;
    bool connectionLost_ = false;
    std::shared_ptr<Transaction> explicit_;
    std::shared_ptr<Transaction> autoCommit_;
    std::chrono::steady_clock::time_point autoCommitStarted_;
    std::shared_ptr<Transaction> readOnly_;
    // Every transaction started here, so a disconnect can end those still open.
    std::vector<std::weak_ptr<Transaction>> started_;
    std::list<std::shared_ptr<Statement>> kept_;
};

} // namespace tallyfix::dbx::fb
