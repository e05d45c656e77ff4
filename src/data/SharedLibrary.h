#pragma once
// A shared library loaded at run time (a .so with dlopen, a .dll with
// LoadLibrary). Only SharedLibraryPosix.cpp and SharedLibraryWindows.cpp know
// the system's calls; the driver loader and the driver's client-library
// loading go through this class.

#include <memory>
#include <string>

namespace tallyfix {

class SharedLibrary {
public:
    // Loads `path` (a file name or a path, looked up by the system's rules)
    // with every symbol resolved now. Null on failure, with the system's
    // reason in `error`.
    static std::unique_ptr<SharedLibrary> open(const std::string& path, std::string& error);

    // Unloads, unless keepLoaded() was called.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The exported symbol of that name, or null.
    void* symbol(const char* name) const noexcept;
    // The library stays loaded until the process ends (for a library that
    // starts threads or registers exit handlers of its own).
    void keepLoaded() noexcept { m_keep = true; }

    // A name with a folder part is loaded from there; a bare file name is
    // looked for by the system's search.
    static bool hasFolderPart(const std::string& name) noexcept;

private:
    explicit SharedLibrary(void* handle) : m_handle(handle) {}

    void* m_handle;
    bool m_keep = false;
};

} // namespace tallyfix
