/*
 * Loads the ONNX Runtime shared library once per process and keeps its API table in one
 * function-local state guarded by a mutex. load and loadFile try paths through tryLoad, which
 * stores the library, table and path and initialises the C++ wrapper only when opening, symbol
 * lookup and the API version request all succeed. Every accessor takes the same mutex.
 */
#include "core/model/OnnxRuntimeLibrary.h"

#include "platform/DynamicLibrary.h"

#include <onnxruntime_cxx_api.h>

#include <mutex>

namespace Pellucida
{
const char* const OnnxRuntimeLibrary::fileName = "fxcore_pellucida.so";

namespace
{
struct RuntimeState
{
    std::mutex mutex;
    platform::DynamicLibrary library;
    const OrtApi* api = nullptr;
    std::string failure = "ONNX Runtime not loaded";
    std::string path;
};

RuntimeState& state()
{
    // A function-local static, so the state is built on first use.
    static RuntimeState s;
    return s;
}

using GetApiBaseFn = const OrtApiBase* (*) ();

// Expects the state's mutex to be held.
bool tryLoad (RuntimeState& s, const std::string& path)
{
    // Opened into a local so the stored library and table change only once every step has
    // succeeded.
    platform::DynamicLibrary library;
    std::string error;
    if (! library.open (path, error))
    {
        s.failure = "cannot load ONNX Runtime: " + error;
        return false;
    }

    auto getApiBase = reinterpret_cast<GetApiBaseFn> (library.symbol ("OrtGetApiBase"));
    if (getApiBase == nullptr)
    {
        s.failure = "ONNX Runtime: missing OrtGetApiBase in " + path;
        return false;
    }

    const OrtApiBase* base = getApiBase();
    const OrtApi* table = base != nullptr ? base->GetApi (OnnxRuntimeLibrary::apiVersion) : nullptr;
    if (table == nullptr)
    {
        // Names the runtime's own version string when the base offers one.
        const char* version = base != nullptr && base->GetVersionString != nullptr ? base->GetVersionString() : "unknown";
        s.failure = "ONNX Runtime " + std::string (version) + " does not offer API version "
                    + std::to_string (OnnxRuntimeLibrary::apiVersion);
        return false;
    }

    s.library = library;
    s.api = table;
    s.path = path;
    s.failure.clear();
    Ort::InitApi (table);
    return true;
}
} // namespace

bool OnnxRuntimeLibrary::load (const std::string& frameworksFolder)
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    if (s.api != nullptr)
        return true;

    // The given folder is tried first, then the bare file name.
    if (! frameworksFolder.empty() && tryLoad (s, frameworksFolder + "/" + fileName))
        return true;

    const std::string firstFailure = s.failure;
    if (tryLoad (s, fileName))
        return true;

    // When both attempts fail, the folder attempt's reason is reported rather than the fallback's.
    if (! frameworksFolder.empty())
        s.failure = firstFailure;
    return false;
}

bool OnnxRuntimeLibrary::loadFile (const std::string& path)
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    // Does nothing once a runtime is loaded, even one loaded from another path.
    return s.api != nullptr || tryLoad (s, path);
}

const OrtApi* OnnxRuntimeLibrary::api() noexcept
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.api;
}

std::string OnnxRuntimeLibrary::failureReason()
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.failure;
}

std::string OnnxRuntimeLibrary::loadedPath()
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.path;
}
} // namespace Pellucida
