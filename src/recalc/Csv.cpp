/*
 * Decides quoting once over the whole field, then copies byte by byte, doubling quotes; records
 * are built from such fields.
 */
#include "recalc/Csv.h"

namespace tallyfix::recalc {

namespace {

bool needsQuotes(std::string_view bytes)
{
    // The empty check guards front() and back(), which are undefined on an empty view.
    return bytes.find_first_of(",\"\r\n") != std::string_view::npos
           || (!bytes.empty() && (bytes.front() == ' ' || bytes.back() == ' '));
}

} // namespace

std::string csvField(std::string_view bytes)
{
    if (!needsQuotes(bytes))
        return std::string(bytes);
    std::string field = "\"";
    for (const char c : bytes) {
        // Thus a"b is written as "a""b".
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::string csvRecord(const std::vector<std::string>& fields)
{
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            record += ',';
        record += csvField(fields[i]);
    }
    return record + "\r\n";
}

} // namespace tallyfix::recalc
