#include "core/model/OrtModelSupport.h"
#include "core/model/OnnxRuntimeLibrary.h"

#include <limits>

namespace Pellucida::OrtModelSupport
{
namespace
{
TensorInfo describe (const Ort::TypeInfo& typeInfo, Ort::AllocatedStringPtr name, const char* kind, std::size_t index)
{
    TensorInfo info;
    info.name = name.get();

    if (typeInfo.GetONNXType() != ONNX_TYPE_TENSOR)
        fail (std::string (kind) + " " + std::to_string (index) + " (" + info.name + ") is not a tensor", ORT_INVALID_GRAPH);

    const auto tensorInfo = typeInfo.GetTensorTypeAndShapeInfo();
    if (tensorInfo.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        fail (std::string (kind) + " " + std::to_string (index) + " (" + info.name + ") is not a float tensor", ORT_INVALID_GRAPH);

    info.shape = tensorInfo.GetShape();
    return info;
}

uint8_t checkedCount (std::size_t count, const char* kind)
{
    if (count > std::numeric_limits<uint8_t>::max())
        fail (std::string ("model has ") + std::to_string (count) + " " + kind + "; at most 255 are supported", ORT_INVALID_GRAPH);
    return static_cast<uint8_t> (count);
}
} // namespace

void fail (const std::string& message, OrtErrorCode code)
{
    throw Ort::Exception (message, code);
}

Ort::Env createEnvironment()
{
    if (OnnxRuntimeLibrary::api() == nullptr)
        fail ("ONNX Runtime is not loaded: " + OnnxRuntimeLibrary::failureReason(), ORT_FAIL);
    Ort::Env environment (ORT_LOGGING_LEVEL_WARNING, logId);
    // The bundled runtime has no usage-data system. Should a build that has one be loaded in its
    // place, this switches its events off; it does not stop such a build from making its files
    // when the environment is created (1.29.0 still does), which is why the bundle keeps 1.26.0.
    environment.DisableTelemetryEvents();
    return environment;
}

Ort::Session createSession (const Ort::Env& environment, const void* modelBytes, std::size_t modelSize)
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads (1);
    options.SetGraphOptimizationLevel (ORT_ENABLE_ALL);
    // The session's own arena with a memory pattern: a run's intermediate tensors come from one
    // planned block. Measured against an arena shared by all sessions through the environment,
    // and against no arena, with one to sixteen sessions running in turn: no faster, so each
    // session keeps its own (and no lock is shared between processors on different threads).
    options.EnableCpuMemArena();
    options.EnableMemPattern();
    return Ort::Session (environment, modelBytes, modelSize, options);
}

TensorInfo queryInput (const Ort::Session& session, std::size_t index, OrtAllocator* allocator)
{
    return describe (session.GetInputTypeInfo (index), session.GetInputNameAllocated (index, allocator), "input", index);
}

TensorInfo queryOutput (const Ort::Session& session, std::size_t index, OrtAllocator* allocator)
{
    return describe (session.GetOutputTypeInfo (index), session.GetOutputNameAllocated (index, allocator), "output", index);
}

uint8_t inputCountOf (const Ort::Session& session)
{
    return checkedCount (session.GetInputCount(), "inputs");
}

uint8_t outputCountOf (const Ort::Session& session)
{
    return checkedCount (session.GetOutputCount(), "outputs");
}

int64_t elementCountOf (const std::vector<int64_t>& shape, const std::string& what)
{
    int64_t count = 1;
    for (const auto dimension : shape)
    {
        if (dimension < 0)
            fail (what + " has an open dimension", ORT_INVALID_GRAPH);
        if (dimension != 0 && count > std::numeric_limits<int32_t>::max() / dimension)
            fail (what + " is too large", ORT_INVALID_GRAPH);
        count *= dimension;
    }
    return count;
}
} // namespace Pellucida::OrtModelSupport
