#pragma once
// The file where the supplier recalculation saves its query text.

#include <string>

namespace tallyfix::recalc {

// "C:\123.TXT" on Windows; 123.TXT in the user's home directory (from the
// account database) elsewhere.
std::string defaultQueryFilePath();

// Replaces the file's contents with the text; EFCreateError
// "Cannot create file "%s". %s" when it cannot be created or written.
void saveQueryFile(const std::string& path, const std::string& text);

} // namespace tallyfix::recalc
