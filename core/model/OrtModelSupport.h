#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pieces shared by the two ONNX Runtime model wrappers (OrtHyperModel, OrtAudioModel).
namespace Pellucida::OrtModelSupport
{
/** Logging identifier of the wrappers' environments. */
inline constexpr const char* logId = "test";

/** The wrappers' environment, with the runtime's telemetry events switched off. Raises
    Ort::Exception when no runtime is loaded, instead of calling through an empty API table. */
Ort::Env createEnvironment();

/** Creates a CPU session from model bytes held by the caller: one intra-op thread, all graph
    optimisations, the session's own arena with a memory pattern; the options are released once
    the session exists. */
Ort::Session createSession (const Ort::Env& environment, const void* modelBytes, std::size_t modelSize);

/** Shape and name of one of the session's inputs or outputs. */
struct TensorInfo
{
    std::vector<int64_t> shape;
    std::string name;
};

/** Queries input (or output) `index`. Raises Ort::Exception when it is not a float tensor. */
TensorInfo queryInput (const Ort::Session& session, std::size_t index, OrtAllocator* allocator);
TensorInfo queryOutput (const Ort::Session& session, std::size_t index, OrtAllocator* allocator);

/** The session's input and output counts, which the wrappers keep in 8 bits: raises
    Ort::Exception for a model with more than 255 of either. */
uint8_t inputCountOf (const Ort::Session& session);
uint8_t outputCountOf (const Ort::Session& session);

/** Product of the dimensions. Raises Ort::Exception when a dimension is open (negative) or the
    product does not fit, naming `what` in the message. */
int64_t elementCountOf (const std::vector<int64_t>& shape, const std::string& what);

/** Raises Ort::Exception with `message` and `code`. */
[[noreturn]] void fail (const std::string& message, OrtErrorCode code);
} // namespace Pellucida::OrtModelSupport
