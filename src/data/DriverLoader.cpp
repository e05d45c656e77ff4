#include "data/DriverLoader.h"

#include "data/Exception.h"

#include <cstdio>
#include <filesystem>

namespace tallyfix {

namespace {

// A bare file name is taken from beside the program when it is there, as a
// driver shipped with the program should win over one installed elsewhere.
std::string resolvedPath(const std::string& libraryName, const std::string& programFolder)
{
    if (SharedLibrary::hasFolderPart(libraryName) || programFolder.empty())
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
    std::string error;  // the system's reason; the message names the file only
    std::unique_ptr<SharedLibrary> library = libraryName.empty()
        ? nullptr
        : SharedLibrary::open(resolvedPath(libraryName, programFolder), error);
    if (!library) {
        // The message names the library only; why it failed goes where an
        // administrator looks.
        std::fprintf(stderr, "Unable to Load %s: %s\n", libraryName.c_str(),
                     libraryName.empty() ? "no library name" : error.c_str());
        throw EDatabaseError(format("Unable to Load %s", libraryName.c_str()));
    }
    return std::shared_ptr<DriverLibrary>(new DriverLibrary(libraryName, std::move(library)));
}

dbx::GetDriverFunc DriverLibrary::entry(const std::string& procedureName) const
{
    void* symbol = procedureName.empty() ? nullptr : m_library->symbol(procedureName.c_str());
    if (!symbol)
        throw EDatabaseError(format("Unable to Find Procedure %s", procedureName.c_str()));
    return reinterpret_cast<dbx::GetDriverFunc>(symbol);
}

} // namespace tallyfix
