#pragma once
// Small text helpers the driver's settings and the database address share.

#include <string>

namespace tallyfix::dbx {

// The text without the blanks and line ends around it.
inline std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace tallyfix::dbx
