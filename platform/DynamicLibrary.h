#pragma once

#include <string>

namespace Pellucida::platform
{
/** A shared library opened with the dynamic loader. The handle is never closed: libraries the
    plug-in loads stay loaded for the life of the process. */
class DynamicLibrary
{
public:
    /** Opens the library at a full path; false with the loader's message in `error` on failure. */
    bool open (const std::string& path, std::string& error);

    bool isOpen() const noexcept { return handle != nullptr; }

    /** Address of an exported symbol, or null. */
    void* symbol (const char* name) const noexcept;

private:
    void* handle = nullptr;
};
} // namespace Pellucida::platform
