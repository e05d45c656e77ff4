#include "recalc/QueryFile.h"

#include "data/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tallyfix::recalc {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void failToCreate(const std::string& path)
{
    throw EFCreateError(format("Cannot create file \"%s\". %s", path.c_str(), std::strerror(errno)));
}

// Whether the file holds exactly `text` already. Opened for writing too, so
// that a file we could not write is written (and fails) as before.
bool holdsText(const std::string& path, const std::string& text)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r+b"));
    if (!file)
        return false;
    std::string held(text.size() + 1, '\0');
    const size_t read = std::fread(held.data(), 1, held.size(), file.get());
    return read == text.size() && held.compare(0, read, text) == 0;
}

} // namespace

// A file that holds the text already is left as it is: truncating and
// writing it again sends it to the disk each time (the file system flushes
// a file rewritten in place when it is closed), once per supplier of a long
// automatic run, for the same bytes.
void saveQueryFile(const std::string& path, const std::string& text)
{
    if (holdsText(path, text))
        return;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        failToCreate(path);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()
        || std::fflush(file.get()) != 0)
        failToCreate(path);
}

} // namespace tallyfix::recalc
