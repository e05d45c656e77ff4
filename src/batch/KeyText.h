#pragma once
// Codes and numbers given on the command line arrive as bytes of the
// locale's encoding; the database compares them as bytes of the data's
// encoding (ServerCharSet, else the locale's, as in the window). They are
// converted once, before anything runs, and a text that is not valid in the
// locale's encoding or has no form in the data's ends the run as a bad
// argument.

#include <string>

namespace tallyfix::batch {

// The locale's character set, as the window takes it: the ANSI code page on
// Windows, nl_langinfo(CODESET) elsewhere (UTF-8 for the plain C locale).
std::string localeCharSet();

// `argument` in the data's encoding, `what` naming it in the error.
// Raises EUsage when it cannot be converted faithfully.
std::string dataBytesOfArgument(const std::string& argument, const std::string& serverCharSet,
                                const std::string& what);

} // namespace tallyfix::batch
