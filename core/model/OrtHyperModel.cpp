/*
 * Wraps one ONNX Runtime session for the hypernetwork. The constructor builds the environment and
 * session through OrtModelSupport, records each input's and output's shape, element count and
 * name, and sizes one zeroed weight tensor per output. `run` wraps the caller's arrays as input
 * tensors without copying them, runs the session, and returns pointers into output values that
 * stay in `outputValues` until the next run. The name pointer vectors point into `inputNames` and
 * `outputNames`, so those vectors must not change after construction.
 */
#include "core/model/OrtHyperModel.h"

#include "core/model/OrtModelSupport.h"

namespace Pellucida
{
using namespace OrtModelSupport;

OrtHyperModel::OrtHyperModel (const void* modelBytes, std::size_t modelSize)
    : environment (createEnvironment())
{
    // Describes plain CPU memory; `run` uses it to wrap the caller's arrays as tensors.
    memoryInfo = Ort::MemoryInfo::CreateCpu (OrtArenaAllocator, OrtMemTypeDefault);
    session = createSession (environment, modelBytes, modelSize);
    // Both counts are 8-bit; a model with more than 255 inputs or outputs raises here.
    inputCount = inputCountOf (session);
    outputCount = outputCountOf (session);

    for (std::size_t i = 0; i < inputCount; ++i)
    {
        auto info = queryInput (session, i, allocator);
        // Computed before the shape is moved out. An open dimension raises, so each stored count
        // is fixed: shape {2, 3} gives 6.
        inputElementCounts.push_back (elementCountOf (info.shape, "hypernetwork input " + info.name));
        inputShapes.push_back (std::move (info.shape));
        inputNames.push_back (std::move (info.name));
    }

    for (std::size_t i = 0; i < outputCount; ++i)
    {
        auto info = queryOutput (session, i, allocator);
        const auto count = elementCountOf (info.shape, "hypernetwork output " + info.name);
        outputElementCounts.push_back (count);
        outputShapes.push_back (std::move (info.shape));
        outputNames.push_back (std::move (info.name));
        // A zero dimension gives a count of 0 and an empty weight tensor.
        weightTensors.emplace_back (static_cast<std::size_t> (count), 0.0f);
    }

    // Taken only after every name is pushed, because growing the string vector could move the
    // strings and leave earlier pointers dangling.
    for (const auto& name : inputNames)
        inputNamePointers.push_back (name.c_str());
    for (const auto& name : outputNames)
        outputNamePointers.push_back (name.c_str());

    inputValues.reserve (inputCount);
    outputValues.reserve (outputCount);
}

std::vector<OrtHyperModel::Output> OrtHyperModel::run (std::span<const float* const> inputs)
{
    if (inputs.size() != inputCount)
        fail ("hypernetwork run with " + std::to_string (inputs.size()) + " inputs; the model has "
                  + std::to_string (inputCount), ORT_INVALID_ARGUMENT);

    // Releases any tensors left over from a run that raised.
    inputValues.clear();
    for (std::size_t i = 0; i < inputCount; ++i)
    {
        if (inputs[i] == nullptr)
            fail ("hypernetwork input " + std::to_string (i) + " is null", ORT_INVALID_ARGUMENT);

        // The runtime only reads input tensors, so the caller's const data can back them.
        inputValues.push_back (Ort::Value::CreateTensor<float> (memoryInfo, const_cast<float*> (inputs[i]),
                                                                static_cast<std::size_t> (inputElementCounts[i]),
                                                                inputShapes[i].data(), inputShapes[i].size()));
    }

    // Releases the previous run's outputs, which ends the life of the data pointers that run
    // returned. Null values let the session allocate each output.
    outputValues.clear();
    for (std::size_t i = 0; i < outputCount; ++i)
        outputValues.emplace_back (nullptr);

    session.Run (Ort::RunOptions { nullptr }, inputNamePointers.data(), inputValues.data(), inputValues.size(),
                 outputNamePointers.data(), outputValues.data(), outputValues.size());
    // The input tensors refer to the caller's arrays, so they are dropped as soon as the session
    // no longer needs them.
    inputValues.clear();

    std::vector<Output> outputs;
    outputs.reserve (outputCount);
    for (auto& value : outputValues)
    {
        const auto info = value.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            fail ("hypernetwork output " + outputNames[outputs.size()] + " is not a float tensor", ORT_INVALID_GRAPH);

        Output output;
        output.shape = info.GetShape();
        output.elementCount = static_cast<int64_t> (info.GetElementCount());
        // Points into the value held in `outputValues`; nothing is copied.
        output.data = value.GetTensorData<float>();
        outputs.push_back (std::move (output));
    }
    return outputs;
}
} // namespace Pellucida
