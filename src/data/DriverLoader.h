#pragma once
// The driver library named by the drivers file's "LibraryName", loaded at run
// time, and the entry point it exports under "GetDriverFunc".

#include "data/SharedLibrary.h"
#include "driver/DbxDriver.h"

#include <memory>
#include <string>

namespace tallyfix {

// Owns one loaded library; unloading happens when the last owner lets go, so
// the driver objects it made must be released before it.
class DriverLibrary {
public:
    // A name without a folder part is looked for in the program's folder first, then
    // by the system's own search. EDatabaseError "Unable to Load %s" with the
    // name as given when it cannot be loaded.
    static std::shared_ptr<DriverLibrary> load(const std::string& libraryName,
                                               const std::string& programFolder);
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // The name it was loaded by (LibraryName).
    const std::string& name() const noexcept { return m_name; }
    // The exported entry point; EDatabaseError "Unable to Find Procedure %s".
    dbx::GetDriverFunc entry(const std::string& procedureName) const;

private:
    DriverLibrary(std::string name, std::unique_ptr<SharedLibrary> library)
        : m_name(std::move(name)), m_library(std::move(library)) {}

    std::string m_name;
    std::unique_ptr<SharedLibrary> m_library;
};

} // namespace tallyfix
