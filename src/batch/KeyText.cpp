#include "batch/KeyText.h"

#include "batch/Options.h"
#include "data/CharSetName.h"

#include <cstdio>

namespace tallyfix::batch {

// Implemented once per system (KeyTextPosix.cpp, KeyTextWindows.cpp): the
// bytes converted from one encoding to the other, or nothing when a byte
// sequence is invalid or a character has no form in the target.
bool convertText(const std::string& text, const std::string& from, const std::string& to, std::string& out);

namespace {

// The argument as shown in an error: printable ASCII as it is, every other
// byte as \xNN, so the message itself is valid in any encoding.
std::string shown(const std::string& bytes)
{
    constexpr size_t kShownBytes = 40;
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (bytes.size() > kShownBytes)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

} // namespace

std::string dataBytesOfArgument(const std::string& argument, const std::string& serverCharSet,
                                const std::string& what)
{
    const std::string locale = localeCharSet();
    std::string target = charSetConverterName(serverCharSet);
    if (target.empty())
        target = locale;
    std::string converted;
    if (!convertText(argument, locale, target, converted))
        throw EUsage(what + " '" + shown(argument) + "' is not a valid " + locale + " text or cannot be written in the character set "
                     + target);
    return converted;
}

} // namespace tallyfix::batch
