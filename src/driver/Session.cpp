/*
 * Keeps one database connection going: connect() attaches with a parameter block built from the
 * settings, and after that each statement is given a transaction to run in. Three slots hold the
 * explicit, the auto-commit and the read-only transaction, and an open explicit one takes
 * precedence over the other two. Statements leave through prepare() and come back through
 * release(), which keeps reusable ones in a list, most recently released first. Teardown runs from
 * the statements through the transactions to the attachment, because their server handles are gone
 * once it is detached.
 */
#include "driver/Session.h"

#include "driver/Failure.h"

#include <algorithm>

namespace tallyfix::dbx::fb {
namespace {

// How many idle prepared statements a connection keeps.
constexpr size_t keptStatementLimit = 32;

// Writes an item byte, a length byte and the text without a terminator: "ABC" adds the item, 3,
// then A, B and C.
void addText(std::vector<char>& block, char item, const std::string& text)
{
    // An empty setting adds no item, rather than an item of length zero.
    if (text.empty())
        return;
    // The length has one byte to itself: 256 would be stored as 0 and the text after it read as
    // further items.
    if (text.size() > 255)
        throw DriverError(InvalidParam, "Connection setting longer than 255 bytes");
    block.push_back(item);
    block.push_back(static_cast<char>(text.size()));
    block.insert(block.end(), text.begin(), text.end());
}

// Writes the value as four bytes, lowest first, whatever the byte order of the machine: 300 adds
// the item, 4, then 0x2C, 0x01, 0 and 0.
void addNumber(std::vector<char>& block, char item, int value)
{
    block.push_back(item);
    block.push_back(4);
    for (int i = 0; i < 4; ++i)
        block.push_back(static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 0xFF));
}

} // namespace

Session::Session(std::shared_ptr<const ClientApi> api)
    : attachment_(std::make_shared<Attachment>(std::move(api)))
{
}

Session::~Session() { disconnect(); }

// Role, character set and connect time-out are read here, so a later change to them waits for the
// next connect. When the attach throws, connectionLost_ keeps its earlier value.
void Session::connect(const std::string& database, const std::string& user,
                      const std::string& password)
{
    disconnect();
    std::vector<char> dpb{isc_dpb_version1};
    addText(dpb, isc_dpb_user_name, user);
    addText(dpb, isc_dpb_password, password);
    addText(dpb, isc_dpb_sql_role_name, settings_.roleName);
    addText(dpb, isc_dpb_lc_ctype, settings_.charSet);
    addNumber(dpb, isc_dpb_sql_dialect, settings_.dialect);
    if (settings_.connectTimeout > 0)
        addNumber(dpb, isc_dpb_connect_timeout, settings_.connectTimeout);
    attachment_->attach(database, dpb);
    connectionLost_ = false;
}

void Session::disconnect() noexcept
{
    // Goes first, while the attachment is still open, so that the server handles can still be
    // freed.
    dropKeptStatements();
    explicit_.reset();
    autoCommit_.reset();
    readOnly_.reset();
    // Emptying the slots does not end a transaction that a cursor or command also holds; the weak
    // references reach those and roll them back.
    for (auto& started : started_)
        if (auto transaction = started.lock())
            transaction->abandon();
    started_.clear();
    attachment_->detach();
}

void Session::requireConnected() const
{
    if (!connected())
        throw DriverError(InvalidHandle, "Not connected");
}

// The block starts with the version, then access mode, isolation and lock handling. A read-only,
// read-committed call under the default settings gives version 3, read, read_committed,
// rec_version, wait.
std::vector<char> Session::transactionParameters(bool write, int isolation, bool autoCommit) const
{
    std::vector<char> tpb{isc_tpb_version3, write ? char{isc_tpb_write} : char{isc_tpb_read}};
    // Firebird has no dirty read: it reads committed data instead.
    if (isolation == RepeatableRead) {
        tpb.push_back(isc_tpb_concurrency);
    } else {
        tpb.push_back(isc_tpb_read_committed);
        tpb.push_back(isc_tpb_rec_version);
    }
    tpb.push_back(settings_.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
    // A time-out goes only with waiting; at 0 the item is left out and the wait has no end.
    if (settings_.waitOnLocks && settings_.lockTimeout > 0)
        addNumber(tpb, isc_tpb_lock_timeout, settings_.lockTimeout);
    if (autoCommit)
        tpb.push_back(isc_tpb_autocommit);
    return tpb;
}

// Holds only a weak reference, so being listed keeps no transaction alive. Expired entries are
// swept on each call, which stops the list from growing with every transaction ever started.
std::shared_ptr<Transaction> Session::track(std::shared_ptr<Transaction> transaction)
{
    std::erase_if(started_, [](const auto& started) { return started.expired(); });
    started_.push_back(transaction);
    return transaction;
}

void Session::begin(int isolation)
{
    requireConnected();
    if (explicit_)
        throw DriverError(LocalTransactionActive, "A transaction is already active");
    // Takes the levels as one unbroken range with ReadCommitted lowest and DirtyRead highest.
    if (isolation < ReadCommitted || isolation > DirtyRead)
        throw DriverError(InvalidIsolationLevel, "Unknown isolation level " + std::to_string(isolation));
    explicit_ = track(std::make_shared<Transaction>(attachment_, transactionParameters(true, isolation)));
}

// A use count of 1 means only this session holds the transaction; one cursor reading in it makes
// 2. Without commitRetain the commit is a full one even then.
void Session::commit()
{
    if (!explicit_)
        throw DriverError(InvalidTransactionId, "No active transaction");
    // With CommitRetain, cursors still reading the transaction stay open:
    // the transaction lives on, read-only in effect, until the last of them closes.
    if (settings_.commitRetain && explicit_.use_count() > 1)
        explicit_->commitRetaining();
    else
        explicit_->commit();
    // Reached only after a commit that did not throw; otherwise explicit_ stays set and can still
    // be rolled back.
    explicit_.reset();
}

void Session::commitRetaining()
{
    if (!explicit_)
        throw DriverError(InvalidTransactionId, "No active transaction");
    explicit_->commitRetaining();
}

void Session::rollback()
{
    if (!explicit_)
        throw DriverError(InvalidTransactionId, "No active transaction");
    explicit_->rollback();
    explicit_.reset();
}

std::shared_ptr<Transaction> Session::queryTransaction()
{
    requireConnected();
    if (explicit_)
        return explicit_;
    // The slot can hold a transaction that is no longer active, for instance one from an earlier
    // attachment, so a null check alone is not enough.
    if (!readOnly_ || !readOnly_->active())
        readOnly_ = track(
            std::make_shared<Transaction>(attachment_, transactionParameters(false, ReadCommitted)));
    return readOnly_;
}

// Stored in no slot: the caller must commit it, or it rolls back when the last reference goes.
std::shared_ptr<Transaction> Session::startWriteTransaction()
{
    requireConnected();
    return track(std::make_shared<Transaction>(attachment_,
                                               transactionParameters(true, settings_.isolation)));
}

void Session::runWriting(const std::function<void(Transaction&)>& work)
{
    // Nothing is committed here; that is left to commit() or rollback().
    if (explicit_) {
        work(*explicit_);
        return;
    }
    if (settings_.isolation == RepeatableRead) {
        // A snapshot of its own for each statement; undone by the
        // transaction's destructor when the statement fails.
        requireConnected();
        // Not tracked for disconnect(), since it cannot outlive this call.
        Transaction own(attachment_, transactionParameters(true, RepeatableRead));
        work(own);
        own.commit();
        return;
    }
    if (!autoCommit_ || !autoCommit_->active()) {
        requireConnected();
        autoCommit_ = track(std::make_shared<Transaction>(
            attachment_, transactionParameters(true, settings_.isolation, true)));
        // Set at the start only, so the age counts from there and not from the last statement.
        autoCommitStarted_ = std::chrono::steady_clock::now();
    }
    // A failed statement's own work is undone by the engine; the transaction
    // goes on serving the next one.
    work(*autoCommit_);
}

namespace {

// Ends a transaction whose work is committed already. One still shared
// (a cursor reading in it) is left to its last user.
void endCommitted(std::shared_ptr<Transaction>& transaction) noexcept
{
    if (transaction && transaction.use_count() == 1 && transaction->active()) {
        try {
            transaction->commit();
        } catch (const DriverError&) {
            transaction->abandon();
        }
    }
    // The slot is emptied in each case, so the next statement that needs such a transaction starts
    // a new one.
    transaction.reset();
}

} // namespace

// The age is checked only here: an item that ends 400 ms after the start leaves the transaction
// open, one that ends at 1000 ms or later ends it.
void Session::endItem() noexcept
{
    if (autoCommit_ && std::chrono::steady_clock::now() - autoCommitStarted_ >= kAutoCommitLifetime)
        endCommitted(autoCommit_);
}

void Session::endIdle() noexcept
{
    endCommitted(autoCommit_);
    endCommitted(readOnly_);
}

// A kept statement matches only on identical SQL text and dialect. It leaves the list while in
// use, so two commands with the same SQL never share one cursor and row buffer.
std::shared_ptr<Statement> Session::prepare(const std::string& sql)
{
    requireConnected();
    auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& statement) {
        return statement->sql() == sql && statement->dialect() == settings_.dialect;
    });
    if (kept != kept_.end()) {
        auto statement = std::move(*kept);
        kept_.erase(kept);
        return statement;
    }
    // Preparing reads only metadata: the read-only transaction serves.
    auto transaction = queryTransaction();
    return std::make_shared<Statement>(attachment_, *transaction, sql, settings_.dialect);
}

// Closing the cursor also invalidates cursor objects still pointing at the statement, before
// another command can get it. Kinds outside the list, such as changes of metadata, are dropped
// instead of kept.
void Session::release(std::shared_ptr<Statement> statement) noexcept
{
    if (!statement)
        return;
    statement->closeCursor();
    const int kind = statement->kind();
    const bool reusable = kind == isc_info_sql_stmt_select || kind == isc_info_sql_stmt_insert
        || kind == isc_info_sql_stmt_update || kind == isc_info_sql_stmt_delete
        || kind == isc_info_sql_stmt_exec_procedure || kind == isc_info_sql_stmt_select_for_upd;
    if (!reusable || !statement->usable() || connectionLost_)
        return;
    try {
        // When a 33rd statement comes in, the one released longest ago falls off the back.
        kept_.push_front(std::move(statement));
        if (kept_.size() > keptStatementLimit)
            kept_.pop_back();
    } catch (...) {
        // Not keeping a statement only costs a new preparation later.
    }
}

void Session::dropKeptStatements() noexcept { kept_.clear(); }

// A read-only transaction that a cursor still shares is only let go here; it ends with that
// cursor.
void Session::releaseMetadata() noexcept
{
    dropKeptStatements();
    endCommitted(readOnly_);
}

} // namespace tallyfix::dbx::fb
