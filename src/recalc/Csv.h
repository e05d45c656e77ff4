#pragma once
// CSV as both programs write it (RFC 4180): CR LF line ends, a field quoted
// when it must be, its quotes doubled. Fields are bytes in the data's
// encoding (Big5, say) and pass through untouched.

#include <string>
#include <string_view>
#include <vector>

namespace tallyfix::recalc {

// One field: quoted when it holds a comma, a quote, CR or LF, or starts or
// ends with a blank (which a spreadsheet would trim); otherwise as it is.
std::string csvField(std::string_view bytes);

// One record: the fields, each as csvField has it, joined by commas and
// ended by CR LF.
std::string csvRecord(const std::vector<std::string>& fields);

} // namespace tallyfix::recalc
