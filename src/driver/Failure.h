#pragma once
// How the driver reports failures: every client call is checked by fail(),
// which turns the status vector into a DriverError; each operation of the
// boundary catches it in guarded() and answers with its Status.

#include "driver/ClientApi.h"
#include "driver/DbxDriver.h"

#include <exception>
#include <new>
#include <string>

namespace tallyfix::dbx::fb {

class DriverError : public std::exception {
public:
    DriverError(Status status, std::string message, ErrorCodes codes = {}, bool connectionGone = false)
        : status_(status), message_(std::move(message)), codes_(std::move(codes)),
          connectionGone_(connectionGone) {}
    const char* what() const noexcept override { return message_.c_str(); }
    Status status() const { return status_; }
    const std::string& message() const { return message_; }
    // The server's codes, when the failure came from the server.
    const ErrorCodes& codes() const { return codes_; }
    // The status vector said the attachment is gone (server down, network lost).
    bool connectionGone() const { return connectionGone_; }

private:
    Status status_;
    std::string message_;
    ErrorCodes codes_;
    bool connectionGone_;
};

// The last failure of an object of the boundary: what its lastError() and
// lastErrorCodes() answer.
struct LastFailure {
    std::string message;
    ErrorCodes codes;
};

// The server's message for a status vector: fb_interpret's lines joined by CR LF.
std::string interpret(const ClientApi& api, const ISC_STATUS* status);

// The status codes of a status vector, in order, and its SQL code.
ErrorCodes errorCodes(const ClientApi& api, const ISC_STATUS* status);

// True when the codes carry one meaning the attachment is gone.
bool meansConnectionGone(const ErrorCodes& codes);

// Throws the DriverError for a failed client call.
[[noreturn]] void fail(const ClientApi& api, const ISC_STATUS* status, Status code = SqlError);

// Runs one operation of the boundary: Success, or the failure's status with
// its message and codes stored in `last`; `onConnectionGone` runs when the
// failure means the attachment is gone.
template <typename Body, typename OnGone>
Status guarded(LastFailure& last, Body&& body, OnGone&& onConnectionGone) noexcept
{
    try {
        body();
        return Success;
    } catch (const DriverError& e) {
        last.message = e.message();
        last.codes = e.codes();
        if (e.connectionGone())
            onConnectionGone();
        return e.status();
    } catch (const std::bad_alloc&) {
        last.message = "Out of memory";
        last.codes = {};
        return NoMemory;
    } catch (const std::exception& e) {
        last.message = e.what();
        last.codes = {};
        return SqlError;
    }
}

template <typename Body>
Status guarded(LastFailure& last, Body&& body) noexcept
{
    return guarded(last, std::forward<Body>(body), [] {});
}

} // namespace tallyfix::dbx::fb
