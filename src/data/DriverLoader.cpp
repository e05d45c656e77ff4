#include "data/DriverLoader.h"

#include "data/Exception.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>

namespace tallyfix {

namespace {

// A bare file name is taken from beside the program when it is there, as a
// driver shipped with the program should win over one installed elsewhere.
std::string resolvedPath(const std::string& libraryName, const std::string& programFolder)
{
    if (libraryName.find('/') != std::string::npos || programFolder.empty())
        return libraryName;
    const std::filesystem::path besideProgram = std::filesystem::path(programFolder) / libraryName;
    std::error_code error;
    if (std::filesystem::is_regular_file(besideProgram, error))
        return besideProgram.string();
    return libraryName;
}

} // namespace

std::shared_ptr<DriverLibrary> DriverLibrary::load(const std::string& libraryName,
                                                   const std::string& programFolder)
{
    void* handle = libraryName.empty()
        ? nullptr
        : dlopen(resolvedPath(libraryName, programFolder).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The message names the library only; why it failed goes where an
        // administrator looks.
        const char* why = libraryName.empty() ? nullptr : dlerror();
        std::fprintf(stderr, "Unable to Load %s: %s\n", libraryName.c_str(),
                     why ? why : "no library name");
        throw EDatabaseError(format("Unable to Load %s", libraryName.c_str()));
    }
    return std::shared_ptr<DriverLibrary>(new DriverLibrary(libraryName, handle));
}

DriverLibrary::~DriverLibrary()
{
    dlclose(m_handle);
}

dbx::GetDriverFunc DriverLibrary::entry(const std::string& procedureName) const
{
    void* symbol = procedureName.empty() ? nullptr : dlsym(m_handle, procedureName.c_str());
    if (!symbol)
        throw EDatabaseError(format("Unable to Find Procedure %s", procedureName.c_str()));
    return reinterpret_cast<dbx::GetDriverFunc>(symbol);
}

} // namespace tallyfix
