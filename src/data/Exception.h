#pragma once
// The program's exception kinds. Every failure is raised as one of these; the
// window's error displays show the message, and the start-up display also
// prints the kind's name.

#include <exception>
#include <string>

namespace tallyfix {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const noexcept { return m_message; }
    // The name of the kind, as the start-up error text prints it.
    virtual const char* kindName() const noexcept { return "Exception"; }

private:
    std::string m_message;
};

#define TALLYFIX_EXCEPTION_KIND(Kind, Base)                                   \
    class Kind : public Base {                                                \
    public:                                                                   \
        using Base::Base;                                                     \
        const char* kindName() const noexcept override { return #Kind; }      \
    };

// A silent abort: the error display shows nothing for it.
TALLYFIX_EXCEPTION_KIND(EAbort, Exception)
TALLYFIX_EXCEPTION_KIND(EConvertError, Exception)
TALLYFIX_EXCEPTION_KIND(EListError, Exception)
TALLYFIX_EXCEPTION_KIND(EVariantTypeCastError, Exception)
TALLYFIX_EXCEPTION_KIND(EStreamError, Exception)
TALLYFIX_EXCEPTION_KIND(EFOpenError, EStreamError)
TALLYFIX_EXCEPTION_KIND(EFCreateError, EStreamError)
TALLYFIX_EXCEPTION_KIND(EMathError, Exception)
TALLYFIX_EXCEPTION_KIND(EOverflow, EMathError)
TALLYFIX_EXCEPTION_KIND(EInvalidOp, EMathError)
TALLYFIX_EXCEPTION_KIND(EZeroDivide, EMathError)

#undef TALLYFIX_EXCEPTION_KIND

// What a database error means for the program, worked out from the server's
// own codes (never from its words): the texts stay the server's.
enum class DatabaseErrorKind {
    Other,
    // Another transaction holds or changed the row (lock conflict, update
    // conflict, deadlock, lock wait timed out).
    LockConflict,
    // The attachment is gone (server shut down or killed, network lost).
    LostConnection,
    // The server cancelled the statement.
    Cancelled,
};

// "LockConflict", ... for logs and tests.
const char* databaseErrorKindName(DatabaseErrorKind kind) noexcept;

class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(std::string message, DatabaseErrorKind kind = DatabaseErrorKind::Other,
                            bool updateConflict = false)
        : Exception(std::move(message)), m_kind(kind), m_updateConflict(updateConflict) {}
    const char* kindName() const noexcept override { return "EDatabaseError"; }
    DatabaseErrorKind errorKind() const noexcept { return m_kind; }
    // The server's update conflict after a wait: another transaction wrote
    // the row and committed after this snapshot began (the same work started
    // over in a new snapshot reads its version and may well succeed), or it
    // still holds the row past the lock timeout (the server tells both the
    // same way; the time waited tells them apart).
    bool updateConflict() const noexcept { return m_updateConflict; }

private:
    DatabaseErrorKind m_kind;
    bool m_updateConflict;
};

// Formats a message with printf-style placeholders (%s, %d, %g) taken from
// the system's own texts, e.g. format("Field '%s' not found", name).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// "Name: message", the form of a message raised on behalf of a named component.
inline std::string prefixed(const std::string& componentName, const std::string& message)
{
    return componentName + ": " + message;
}

} // namespace tallyfix
