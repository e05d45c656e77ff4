#pragma once
// The name a text converter (Qt's, iconv, a Windows code page table) knows a
// database character set by.

#include <string>

namespace tallyfix {

// "Big5" for BIG_5, "windows-1252" for WIN1252, ...; empty for the locale's
// own (an empty name, NONE, OCTETS).
std::string charSetConverterName(const std::string& charSet);

} // namespace tallyfix
