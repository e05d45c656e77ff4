/*
 * Names the database error kinds and builds printf-style messages as strings of whatever length
 * the filled-in pattern needs.
 */
#include "data/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tallyfix {

const char* databaseErrorKindName(DatabaseErrorKind kind) noexcept
{
    switch (kind) {
    case DatabaseErrorKind::Other: return "Other";
    case DatabaseErrorKind::LockConflict: return "LockConflict";
    case DatabaseErrorKind::LostConnection: return "LostConnection";
    case DatabaseErrorKind::Cancelled: return "Cancelled";
    }
    return "Other";
}

std::string format(const char* pattern, ...)
{
    if (pattern == nullptr)
        return {};
    va_list args;
    va_start(args, pattern);
    // Measuring uses up an argument list, so it runs on a copy and args stays unread for the real
    // formatting.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text;
    // A negative length is a formatting error and gives empty text, as zero does.
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

} // namespace tallyfix
