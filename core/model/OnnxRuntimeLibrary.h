#pragma once

#include <string>

struct OrtApi;

namespace Pellucida
{
/** The process-wide ONNX Runtime: the library is loaded once with the dynamic loader and its
    API table (version 15) is fetched from OrtGetApiBase. The C++ wrapper of the runtime is
    initialised on that table, so every call goes through it and failures raise Ort::Exception.

    A missing library, a missing entry point or a runtime without API 15 leaves the runtime
    unavailable: `api()` is null and `failureReason()` says why. Nothing here throws. */
class OnnxRuntimeLibrary
{
public:
    /** API version the program is written against. */
    static constexpr unsigned apiVersion = 15;

    /** File name of the runtime inside the Frameworks folder. */
    static const char* const fileName;

    /** Loads `frameworksFolder` + "/" + fileName; when that fails, asks the dynamic loader for
        fileName on its default search path. Only the first successful load counts: later calls
        return true at once. */
    static bool load (const std::string& frameworksFolder);

    /** Loads the runtime from a full file path (for tools and tests). */
    static bool loadFile (const std::string& path);

    /** The API table, or null while no runtime is loaded. */
    static const OrtApi* api() noexcept;

    /** Why the last load failed; empty after a successful load. */
    static std::string failureReason();

    /** Full path of the file the runtime was loaded from; empty while none is loaded. */
    static std::string loadedPath();
};
} // namespace Pellucida
