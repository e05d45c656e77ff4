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
    DriverError(Status status, std::string message, bool connectionGone = false)
        : status_(status), message_(std::move(message)), connectionGone_(connectionGone) {}
    const char* what() const noexcept override { return message_.c_str(); }
    Status status() const { return status_; }
    const std::string& message() const { return message_; }
    // The status vector said the attachment is gone (server down, network lost).
    bool connectionGone() const { return connectionGone_; }

private:
    Status status_;
    std::string message_;
    bool connectionGone_;
};

// The server's message for a status vector: fb_interpret's lines joined by CR LF.
std::string interpret(const ClientApi& api, const ISC_STATUS* status);

// True when the status vector carries a code meaning the attachment is gone.
bool meansConnectionGone(const ISC_STATUS* status);

// Throws the DriverError for a failed client call.
[[noreturn]] void fail(const ClientApi& api, const ISC_STATUS* status, Status code = SqlError);

// Runs one operation of the boundary: Success, or the failure's status with
// its message stored in `lastError`; `onConnectionGone` runs when the failure
// means the attachment is gone.
template <typename Body, typename OnGone>
Status guarded(std::string& lastError, Body&& body, OnGone&& onConnectionGone) noexcept
{
    try {
        body();
        return Success;
    } catch (const DriverError& e) {
        lastError = e.message();
        if (e.connectionGone())
            onConnectionGone();
        return e.status();
    } catch (const std::bad_alloc&) {
        lastError = "Out of memory";
        return NoMemory;
    } catch (const std::exception& e) {
        lastError = e.what();
        return SqlError;
    }
}

template <typename Body>
Status guarded(std::string& lastError, Body&& body) noexcept
{
    return guarded(lastError, std::forward<Body>(body), [] {});
}

} // namespace tallyfix::dbx::fb
