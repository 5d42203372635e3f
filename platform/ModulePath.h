#pragma once

#include <string>

namespace Pellucida::platform
{
/** Full path of the loaded file (executable or shared object) that holds the given code address;
    empty when the dynamic loader does not know the address. */
std::string modulePathContaining (const void* address);

/** The text of a path up to, not including, its last '/'; the whole text when it has none. */
std::string folderOfPath (const std::string& path);
} // namespace Pellucida::platform

namespace Pellucida::platform
{
/** Takes a reference on the loaded module at `path` that is never given back, so the module
    stays loaded until the process ends. False when the module is not loaded. */
bool pinLoadedModule (const std::string& path);
} // namespace Pellucida::platform
