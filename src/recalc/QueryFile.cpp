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

} // namespace

void saveQueryFile(const std::string& path, const std::string& text)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        failToCreate(path);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()
        || std::fflush(file.get()) != 0)
        failToCreate(path);
}

} // namespace tallyfix::recalc
