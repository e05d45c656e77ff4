#pragma once
// Owners of the client library's handles. Each frees its handle when it goes
// out of scope; none of their destructors throws or commits.

#include "driver/ClientApi.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix::dbx::fb {

// The database attachment. Statements and transactions keep a shared
// reference to it and remember the generation they were made in: once the
// attachment is closed (or reopened) their handles are gone with it and must
// not be touched again.
class Attachment {
public:
    explicit Attachment(std::shared_ptr<const ClientApi> api) : api_(std::move(api)) {}
    ~Attachment() { detach(); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    const ClientApi& api() const { return *api_; }
    const std::shared_ptr<const ClientApi>& apiPointer() const { return api_; }

    // Throws DriverError (ConnectionFailed) when the attach is refused.
    void attach(const std::string& database, const std::vector<char>& dpb);
    // Detaches; a connection that is already gone is simply forgotten.
    void detach() noexcept;
    // One round trip to the server; throws DriverError when it fails.
    void ping();
    // From another thread, while this attachment runs a statement: asks the
    // server to cancel it (it then fails with the server's cancel error).
    // False when the client library cannot cancel or nothing is attached.
    bool cancel() noexcept;

    bool attached() const { return handle_ != 0; }
    isc_db_handle* handle() { return &handle_; }
    unsigned generation() const { return generation_; }
    // True while a handle made in `generation` is still valid.
    bool current(unsigned generation) const { return attached() && generation == generation_; }

private:
    std::shared_ptr<const ClientApi> api_;
    isc_db_handle handle_ = 0;
    unsigned generation_ = 0;
};

// One transaction, started by the constructor. Destroyed while still active,
// it rolls back.
class Transaction {
public:
    // Throws DriverError when the server refuses to start it.
    Transaction(std::shared_ptr<Attachment> attachment, const std::vector<char>& tpb);
    ~Transaction() { abandon(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool active() const { return handle_ != 0 && attachment_->current(generation_); }
    isc_tr_handle* handle() { return &handle_; }
    Attachment& attachment() { return *attachment_; }

    void commit();
    // Commits the work done so far and keeps the transaction (and its cursors) open.
    void commitRetaining();
    void rollback();
    // Rolls back ignoring any failure (used on clean-up paths).
    void abandon() noexcept;

private:
    std::shared_ptr<Attachment> attachment_;
    unsigned generation_;
    isc_tr_handle handle_ = 0;
};

// A statement handle, allocated by the constructor and dropped with it
// (unless the attachment it belongs to has gone).
class StatementHandle {
public:
    explicit StatementHandle(std::shared_ptr<Attachment> attachment);
    ~StatementHandle();
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;

    isc_stmt_handle* get() { return &handle_; }
    Attachment& attachment() { return *attachment_; }
    const Attachment& attachment() const { return *attachment_; }
    bool usable() const { return attachment_->current(generation_); }

private:
    std::shared_ptr<Attachment> attachment_;
    unsigned generation_;
    isc_stmt_handle handle_ = 0;
};

// An XSQLDA with room for a given number of columns or parameters.
class Sqlda {
public:
    explicit Sqlda(int capacity = 0) { reset(capacity); }
    void reset(int capacity);
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.get()); }
    const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(storage_.get()); }
    XSQLDA* operator->() { return get(); }
    const XSQLDA* operator->() const { return get(); }
    XSQLVAR& operator[](int index) { return get()->sqlvar[index]; }
    const XSQLVAR& operator[](int index) const { return get()->sqlvar[index]; }

private:
    std::unique_ptr<std::byte[]> storage_;
};

// An open blob, closed when it goes out of scope.
class BlobReader {
public:
    BlobReader(Transaction& transaction, ISC_QUAD id);
    ~BlobReader();
    BlobReader(const BlobReader&) = delete;
    BlobReader& operator=(const BlobReader&) = delete;
    // Appends the blob's whole contents to `out`.
    void readAll(std::string& out);

private:
    const ClientApi& api_;
    isc_blob_handle handle_ = 0;
};

} // namespace tallyfix::dbx::fb
