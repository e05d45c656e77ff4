// SharedLibrary on POSIX systems: dlopen, dlsym, dlclose.

#include "data/SharedLibrary.h"

#include <dlfcn.h>

namespace tallyfix {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string& error)
{
    // Local binding: two drivers loaded side by side never see each other's
    // symbols.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "cannot load " + path;
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary()
{
    if (!m_keep)
        dlclose(m_handle);
}

void* SharedLibrary::symbol(const char* name) const noexcept
{
    return dlsym(m_handle, name);
}

bool SharedLibrary::hasFolderPart(const std::string& name) noexcept
{
    return name.find('/') != std::string::npos;
}

} // namespace tallyfix
