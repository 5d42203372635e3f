/*
 * Wraps dlopen and dlsym for one library handle.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace Pellucida::platform
{
bool DynamicLibrary::open (const std::string& path, std::string& error)
{
    // RTLD_NOW resolves every symbol when the library opens, so unresolved ones fail here;
    // RTLD_LOCAL keeps its symbols out of libraries loaded later.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr)
        return true;

    const char* message = dlerror();
    error = message != nullptr ? message : ("cannot load " + path);
    return false;
}

void* DynamicLibrary::symbol (const char* name) const noexcept
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}
} // namespace Pellucida::platform
