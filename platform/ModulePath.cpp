#include "platform/ModulePath.h"

#include <dlfcn.h>

namespace Pellucida::platform
{
std::string modulePathContaining (const void* address)
{
    Dl_info info {};
    if (address == nullptr || dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

std::string folderOfPath (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (0, slash);
}
} // namespace Pellucida::platform

namespace Pellucida::platform
{
bool pinLoadedModule (const std::string& path)
{
    if (path.empty())
        return false;
    // RTLD_NOLOAD only finds the module that is already there; RTLD_NODELETE keeps it loaded.
    return dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
} // namespace Pellucida::platform
