#pragma once

#include <onnxruntime_c_api.h>

#include <string>

namespace Pellucida
{
/** The process-wide ONNX Runtime: the library is loaded once with the dynamic loader and its
    API table is fetched from OrtGetApiBase, at the API version of the headers the program is
    built with. The C++ wrapper of the runtime is initialised on that table, so every call goes
    through it and failures raise Ort::Exception.

    A missing library, a missing entry point or a runtime older than those headers leaves the
    runtime unavailable: `api()` is null and `failureReason()` says why. Nothing here throws. */
class OnnxRuntimeLibrary
{
public:
    /** API version the program is built against. The C++ wrapper may call any entry of the
        table up to it (the const tensor data of a value, for one, needs version 23), so an
        older runtime is refused rather than called past the end of its table. */
    static constexpr unsigned apiVersion = ORT_API_VERSION;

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
