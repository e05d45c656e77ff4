/*
 * Wraps the Firebird client's raw handles in objects that own them. Calls that may throw report
 * through fail(), while the noexcept ones and the destructors ignore the status vector. Attachment
 * raises a generation number when it attaches or detaches, and transactions and statements record
 * the number they were created under, which ties them to that one attachment.
 */
#include "driver/Handles.h"

#include "driver/Failure.h"
#include "driver/SignalHandling.h"

#include <climits>

namespace tallyfix::dbx::fb {

void Attachment::attach(const std::string& database, const std::vector<char>& dpb)
{
    // The client accepts only a zero handle for an attach, so an earlier attachment is closed
    // first.
    detach();
    ISC_STATUS_ARRAY status;
    // The client's first use installs its own signal handlers: the
    // program's are put back when the call returns.
    const ProgramSignalHandling programHandlers;
    // The length 0 tells the client that the name ends at its null character.
    if (api_->attach_database(status, 0, database.c_str(), &handle_,
                              static_cast<short>(dpb.size()), dpb.data())) {
        handle_ = 0;
        fail(*api_, status, ConnectionFailed);
    }
    // Reached only on success. Reattaching counts twice: from generation 1, detach() gives 2 and
    // this gives 3.
    ++generation_;
}

void Attachment::detach() noexcept
{
    // Without an attachment the generation stays as it is, so repeated calls change nothing.
    if (!handle_)
        return;
    ISC_STATUS_ARRAY status;
    // A detach that fails because the server is gone still ends the
    // attachment as far as we are concerned.
    api_->detach_database(status, &handle_);
    handle_ = 0;
    ++generation_;
}

void Attachment::ping()
{
    ISC_STATUS_ARRAY status;
    if (api_->ping(status, &handle_))
        fail(*api_, status);
}

// False when the client library lacks the function, when nothing is attached, or when the call
// fails.
bool Attachment::cancel() noexcept
{
    if (!api_->cancel_operation || !handle_)
        return false;
    ISC_STATUS_ARRAY status;
    return api_->cancel_operation(status, &handle_, fb_cancel_raise) == 0;
}

// The generation is read through attachment_ because the parameter has been moved from, so
// attachment_ must stay declared before generation_.
Transaction::Transaction(std::shared_ptr<Attachment> attachment, const std::vector<char>& tpb)
    : attachment_(std::move(attachment)), generation_(attachment_->generation())
{
    // The layout isc_start_multiple expects for each database of the transaction.
    struct TransactionBlock {
        // The client reads this as raw memory: keep the order and types of the members.
        isc_db_handle* database;
        int length;
        const char* tpb;
    } block{attachment_->handle(), static_cast<int>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY status;
    if (attachment_->api().start_multiple(status, &handle_, 1, &block)) {
        handle_ = 0;
        fail(attachment_->api(), status);
    }
}

// The client zeroes the handle on success; after a failure it remains, so the transaction can
// still be rolled back.
void Transaction::commit()
{
    ISC_STATUS_ARRAY status;
    if (attachment_->api().commit_transaction(status, &handle_))
        fail(attachment_->api(), status);
}

// The handle stays valid and the work goes on under it.
void Transaction::commitRetaining()
{
    ISC_STATUS_ARRAY status;
    if (attachment_->api().commit_retaining(status, &handle_))
        fail(attachment_->api(), status);
}

void Transaction::rollback()
{
    ISC_STATUS_ARRAY status;
    if (attachment_->api().rollback_transaction(status, &handle_))
        fail(attachment_->api(), status);
}

void Transaction::abandon() noexcept
{
    if (active()) {
        ISC_STATUS_ARRAY status;
        attachment_->api().rollback_transaction(status, &handle_);
    }
    // Dropped even if the rollback failed or was not tried.
    handle_ = 0;
}

StatementHandle::StatementHandle(std::shared_ptr<Attachment> attachment)
    : attachment_(std::move(attachment)), generation_(attachment_->generation())
{
    ISC_STATUS_ARRAY status;
    if (attachment_->api().dsql_allocate_statement(status, attachment_->handle(), &handle_)) {
        handle_ = 0;
        fail(attachment_->api(), status);
    }
}

StatementHandle::~StatementHandle()
{
    // DSQL_drop frees the whole statement, not just its cursor.
    if (handle_ && usable()) {
        ISC_STATUS_ARRAY status;
        attachment_->api().dsql_free_statement(status, &handle_, DSQL_drop);
    }
}

void Sqlda::reset(int capacity)
{
    // An XSQLDA has room for one column built in, so a capacity of 0 still gets 1.
    const int columns = capacity > 0 ? capacity : 1;
    // make_unique zeroes the new area and the old one is freed, so pointers into it become
    // invalid.
    storage_ = std::make_unique<std::byte[]>(XSQLDA_LENGTH(columns));
    get()->version = SQLDA_VERSION1;
    get()->sqln = static_cast<ISC_SHORT>(columns);
    get()->sqld = 0;
}

BlobReader::BlobReader(Transaction& transaction, ISC_QUAD id)
    : api_(transaction.attachment().api())
{
    ISC_STATUS_ARRAY status;
    if (api_.open_blob2(status, transaction.attachment().handle(), transaction.handle(),
                        &handle_, &id, 0, nullptr)) {
        handle_ = 0;
        fail(api_, status);
    }
}

BlobReader::~BlobReader()
{
    if (handle_) {
        ISC_STATUS_ARRAY status;
        api_.close_blob(status, &handle_);
    }
}

// Appends to out without clearing it. A 40000-byte segment arrives as 32767 bytes with
// isc_segment, meaning more of it follows, then 7233 with result 0; isc_segstr_eof ends the loop.
void BlobReader::readAll(std::string& out)
{
    char segment[SHRT_MAX];
    for (;;) {
        ISC_STATUS_ARRAY status;
        unsigned short length = 0;
        const ISC_STATUS result =
            api_.get_segment(status, &handle_, &length, sizeof segment, segment);
        if (result != 0 && result != isc_segment && result != isc_segstr_eof)
            fail(api_, status);
        out.append(segment, length);
        if (result == isc_segstr_eof)
            return;
    }
}

} // namespace tallyfix::dbx::fb
