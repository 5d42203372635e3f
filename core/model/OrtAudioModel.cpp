#include "core/model/OrtAudioModel.h"

#include "core/model/OrtModelSupport.h"

#include <algorithm>

namespace Pellucida
{
using namespace OrtModelSupport;

namespace
{
// Drops everything after the state values from `values` when it goes out of scope, so that a
// run that throws leaves only the state behind.
struct RunInputsGuard
{
    std::vector<Ort::Value>& values;
    std::size_t stateCount;

    ~RunInputsGuard()
    {
        if (values.size() > stateCount)
            values.erase (values.begin() + static_cast<std::ptrdiff_t> (stateCount), values.end());
    }
};
} // namespace

OrtAudioModel::OrtAudioModel (const void* modelBytes, std::size_t modelSize)
    : environment (createEnvironment())
{
    memoryInfo = Ort::MemoryInfo::CreateCpu (OrtArenaAllocator, OrtMemTypeDefault);
    session = createSession (environment, modelBytes, modelSize);
    inputCount = inputCountOf (session);
    outputCount = outputCountOf (session);

    if (outputCount < 1 || outputCount - 1 > stateInputCount || inputCount < outputCount)
        fail ("effect network with " + std::to_string (inputCount) + " inputs and " + std::to_string (outputCount)
                  + " outputs does not follow the state, weights, audio layout", ORT_INVALID_GRAPH);

    currentValues.reserve (inputCount);
    runOutputs.reserve (outputCount);
    for (std::size_t i = 0; i < outputCount; ++i)
        runOutputs.emplace_back (nullptr);

    setChannels (1);
    ready = true;
    resetState();
}

void OrtAudioModel::queryShapes()
{
    // Everything is queried into locals first, so that a failure leaves the model as it was.
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());
    std::vector<std::vector<int64_t>> shapes[2];
    std::vector<std::string> names[2];
    std::vector<int64_t> counts[2];

    for (int side = 0; side < 2; ++side)
    {
        const bool isInput = side == 0;
        const std::size_t count = isInput ? inputCount : outputCount;
        const std::string kind = isInput ? "effect network input " : "effect network output ";

        for (std::size_t i = 0; i < count; ++i)
        {
            auto info = isInput ? queryInput (session, i, allocator) : queryOutput (session, i, allocator);
            const bool isAudio = i + 1 == count;
            if (info.shape.empty() || (isAudio && info.shape.size() != 3))
                fail (kind + info.name + " has the wrong rank", ORT_INVALID_GRAPH);
            if (i < stateCount || isAudio)
                info.shape[0] = channelCount;
            if (isAudio)
                info.shape[2] = lastLength;
            counts[side].push_back (elementCountOf (info.shape, kind + info.name));
            shapes[side].push_back (std::move (info.shape));
            names[side].push_back (std::move (info.name));
        }
    }

    inputShapes = std::move (shapes[0]);
    outputShapes = std::move (shapes[1]);
    inputElementCounts = std::move (counts[0]);
    outputElementCounts = std::move (counts[1]);
    inputNames = std::move (names[0]);
    outputNames = std::move (names[1]);

    inputNamePointers.clear();
    for (const auto& name : inputNames)
        inputNamePointers.push_back (name.c_str());
    outputNamePointers.clear();
    for (const auto& name : outputNames)
        outputNamePointers.push_back (name.c_str());
}

void OrtAudioModel::setChannels (int32_t channels)
{
    if (channels < 1)
        fail ("effect network channel count " + std::to_string (channels) + " is not positive", ORT_INVALID_ARGUMENT);

    const auto previous = channelCount;
    channelCount = channels;
    try
    {
        queryShapes();
    }
    catch (...)
    {
        channelCount = previous;
        throw;
    }

    if (ready && channels != previous)
        resetState();
}

void OrtAudioModel::updateAudioShapes()
{
    const auto audioIn = static_cast<std::size_t> (inputCount - 1);
    const auto audioOut = static_cast<std::size_t> (outputCount - 1);
    inputShapes[audioIn][2] = lastLength;
    outputShapes[audioOut][2] = lastLength;
    inputElementCounts[audioIn] = elementCountOf (inputShapes[audioIn], "effect network input " + inputNames[audioIn]);
    outputElementCounts[audioOut] = elementCountOf (outputShapes[audioOut], "effect network output " + outputNames[audioOut]);
}

void OrtAudioModel::resetState()
{
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());

    // A layer without state has an empty state tensor; its buffer still gets one element so
    // that the tensor is never made over a null pointer.
    stateBuffers.resize (stateCount);
    for (std::size_t k = 0; k < stateCount; ++k)
        stateBuffers[k].assign (std::max<std::size_t> (static_cast<std::size_t> (inputElementCounts[k]), 1), 0.0f);

    currentValues.clear();
    for (std::size_t k = 0; k < stateCount; ++k)
        currentValues.push_back (Ort::Value::CreateTensor<float> (memoryInfo, stateBuffers[k].data(),
                                                                  static_cast<std::size_t> (inputElementCounts[k]),
                                                                  inputShapes[k].data(), inputShapes[k].size()));
}

std::span<const float> OrtAudioModel::run (std::span<const float> input, const std::vector<std::vector<float>>& weights,
                                           int32_t length)
{
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());
    const auto weightCount = static_cast<std::size_t> (inputCount) - stateCount - 1;
    const auto audioIn = static_cast<std::size_t> (inputCount - 1);

    if (length < 1)
        fail ("effect network run with chunk length " + std::to_string (length), ORT_INVALID_ARGUMENT);
    if (weights.size() != weightCount)
        fail ("effect network run with " + std::to_string (weights.size()) + " weight tensors; the model takes "
                  + std::to_string (weightCount), ORT_INVALID_ARGUMENT);
    for (std::size_t i = 0; i < weightCount; ++i)
        if (static_cast<int64_t> (weights[i].size()) != inputElementCounts[stateCount + i])
            fail ("effect network weight tensor " + std::to_string (i) + " holds " + std::to_string (weights[i].size())
                      + " floats; input " + inputNames[stateCount + i] + " takes "
                      + std::to_string (inputElementCounts[stateCount + i]), ORT_INVALID_ARGUMENT);

    if (length != lastLength)
    {
        const auto previous = lastLength;
        lastLength = length;
        try
        {
            updateAudioShapes();
        }
        catch (...)
        {
            lastLength = previous;
            updateAudioShapes();
            throw;
        }
    }

    if (static_cast<int64_t> (input.size()) < inputElementCounts[audioIn])
        fail ("effect network run with " + std::to_string (input.size()) + " input samples; it reads "
                  + std::to_string (inputElementCounts[audioIn]), ORT_INVALID_ARGUMENT);

    RunInputsGuard guard { currentValues, stateCount };

    // The runtime only reads input tensors, so the caller's const data can back them.
    for (std::size_t i = 0; i < weightCount; ++i)
        currentValues.push_back (Ort::Value::CreateTensor<float> (memoryInfo, const_cast<float*> (weights[i].data()),
                                                                  weights[i].size(), inputShapes[stateCount + i].data(),
                                                                  inputShapes[stateCount + i].size()));
    currentValues.push_back (Ort::Value::CreateTensor<float> (memoryInfo, const_cast<float*> (input.data()),
                                                              static_cast<std::size_t> (inputElementCounts[audioIn]),
                                                              inputShapes[audioIn].data(), inputShapes[audioIn].size()));

    for (auto& output : runOutputs)
        output = Ort::Value { nullptr };

    session.Run (Ort::RunOptions { nullptr }, inputNamePointers.data(), currentValues.data(), currentValues.size(),
                 outputNamePointers.data(), runOutputs.data(), runOutputs.size());

    // Check the audio output before anything changes, so that a model that returns a different
    // shape fails without consuming the state.
    auto& audio = runOutputs.back();
    const auto audioOut = static_cast<std::size_t> (outputCount - 1);
    {
        const auto info = audio.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
            || static_cast<int64_t> (info.GetElementCount()) != outputElementCounts[audioOut])
            fail ("effect network output " + outputNames[audioOut] + " does not have the expected shape", ORT_INVALID_GRAPH);
    }

    for (std::size_t k = 0; k < stateCount; ++k)
        currentValues[k] = std::move (runOutputs[k]);
    audioOutput = std::move (audio);

    return { audioOutput.GetTensorData<float>(), static_cast<std::size_t> (outputElementCounts[audioOut]) };
}

bool OrtAudioModel::holdsState (int32_t k) const noexcept
{
    return k >= 0 && k < stateInputCount && k < getNumStateInputs()
           && static_cast<std::size_t> (k) < currentValues.size();
}

int64_t OrtAudioModel::getStateElementCount (int32_t k) const noexcept
{
    return holdsState (k) ? inputElementCounts[static_cast<std::size_t> (k)] : 0;
}

bool OrtAudioModel::readState (int32_t k, float* destination) const
{
    if (destination == nullptr || ! holdsState (k))
        return false;

    // The value's own size guards against a state output shaped unlike its input.
    const auto& value = currentValues[static_cast<std::size_t> (k)];
    const auto count = inputElementCounts[static_cast<std::size_t> (k)];
    if (static_cast<int64_t> (value.GetTensorTypeAndShapeInfo().GetElementCount()) != count)
        return false;

    const auto* data = value.GetTensorData<float>();
    std::copy (data, data + count, destination);
    return true;
}

bool OrtAudioModel::writeState (int32_t k, const float* source)
{
    if (source == nullptr || ! holdsState (k))
        return false;

    auto& value = currentValues[static_cast<std::size_t> (k)];
    const auto count = inputElementCounts[static_cast<std::size_t> (k)];
    if (static_cast<int64_t> (value.GetTensorTypeAndShapeInfo().GetElementCount()) != count)
        return false;

    std::copy (source, source + count, value.GetTensorMutableData<float>());
    return true;
}
} // namespace Pellucida
