/*
 * Runs the recurrent effect network one chunk of audio at a time and keeps its state between runs.
 * The constructor creates the session, checks the state, weights and audio layout, queries the
 * shapes for one channel and zeroes the state. `run` checks the chunk length, the weight tensors
 * and the input size, then hands off to one of two paths. `runBound` reuses per-length IoBindings
 * and alternates between two model-owned state sets; `runPlain` makes fresh tensors each run and
 * takes the runtime's state outputs as the new state. Shapes and element counts must be queried
 * before any state storage is built, since every buffer and tensor is sized from them.
 */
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
    // The model's currentValues, whose first stateCount entries are the recurrent state.
    std::vector<Ort::Value>& values;
    // Number of leading entries that survive; everything pushed after them belongs to one run
    // only.
    std::size_t stateCount;

    // Runs on a normal return as well as on an exception, so currentValues never keeps a run's
    // weight or audio tensors.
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

    // Needs at least the audio output, no more state tensors than stateInputCount, and room for S
    // state inputs plus the audio input. For example, 3 outputs mean 2 state tensors, so at least
    // 3 inputs are needed (2 state, 0 weights, audio).
    if (outputCount < 1 || outputCount - 1 > stateInputCount || inputCount < outputCount)
        fail ("effect network with " + std::to_string (inputCount) + " inputs and " + std::to_string (outputCount)
                  + " outputs does not follow the state, weights, audio layout", ORT_INVALID_GRAPH);

    // A single run-options object, reused by every bound run.
    runOptions = Ort::RunOptions();
    // The plain path pushes state, weights and audio into currentValues, at most inputCount
    // values, so this reserve keeps those pushes from reallocating.
    currentValues.reserve (inputCount);
    runOutputs.reserve (outputCount);
    // One empty slot per output. `runPlain` clears the slots before each run so the runtime
    // allocates every output.
    for (std::size_t i = 0; i < outputCount; ++i)
        runOutputs.emplace_back (nullptr);

    // `ready` is still false here, so setChannels only queries the shapes. The explicit resetState
    // that follows builds the first state storage.
    setChannels (1);
    ready = true;
    resetState();
}

void OrtAudioModel::queryShapes()
{
    // Everything is queried into locals first, so that a failure leaves the model as it was.
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());
    // Index 0 collects the inputs and index 1 the outputs.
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
            // The last input and the last output are always the audio tensors.
            const bool isAudio = i + 1 == count;
            // The audio must be rank 3 because dimensions 0 and 2 are overwritten below. Every
            // other tensor needs at least rank 1.
            if (info.shape.empty() || (isAudio && info.shape.size() != 3))
                fail (kind + info.name + " has the wrong rank", ORT_INVALID_GRAPH);
            // The first stateCount entries are state on both sides, because outputs 0..S-1 are the
            // new state. These and the audio take the channel count as their first dimension;
            // weight tensors keep their fixed shape.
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

    // The name strings were just replaced, so the C-string pointers handed to the session must be
    // rebuilt from the new strings.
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

    // queryShapes commits nothing until it has queried everything, so restoring channelCount alone
    // undoes a failed change.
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

    // Skipped during construction. Setting the same count again keeps the current state even
    // though the shapes were queried again.
    if (ready && channels != previous)
        resetState();
}

// Only the audio tensors depend on the chunk length. Their third dimension is replaced and their
// counts are recomputed; for example, shape [2, 1, 128] gives 256 floats.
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
    // The bound path keeps its state in stateSets, not in stateBuffers and currentValues.
    if (runPath == RunPath::bound)
    {
        resetBoundState();
        return;
    }

    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());

    // A layer without state has an empty state tensor; its buffer still gets one element so
    // that the tensor is never made over a null pointer.
    stateBuffers.resize (stateCount);
    for (std::size_t k = 0; k < stateCount; ++k)
        stateBuffers[k].assign (std::max<std::size_t> (static_cast<std::size_t> (inputElementCounts[k]), 1), 0.0f);

    // These tensors over stateBuffers hold the state only until the first plain run. After that,
    // runPlain replaces them with the runtime's state outputs.
    currentValues.clear();
    for (std::size_t k = 0; k < stateCount; ++k)
        currentValues.push_back (Ort::Value::CreateTensor<float> (memoryInfo, stateBuffers[k].data(),
                                                                  static_cast<std::size_t> (inputElementCounts[k]),
                                                                  inputShapes[k].data(), inputShapes[k].size()));
}

void OrtAudioModel::resetBoundState()
{
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());

    // Same shapes as before: the buffers are zeroed in place and every binding stays valid, so a
    // reset on the audio thread allocates nothing.
    const bool sameShapes = boundChannels == channelCount && stateSets[0].values.size() == stateCount
                            && std::equal (inputShapes.begin(), inputShapes.begin() + static_cast<std::ptrdiff_t> (stateCount),
                                           boundStateShapes.begin(), boundStateShapes.end());
    // std::equal with four iterators also compares the lengths, so a change in the number of state
    // tensors also counts as a new shape.
    if (sameShapes)
    {
        for (auto& set : stateSets)
            for (auto& buffer : set.buffers)
                std::fill (buffer.begin(), buffer.end(), 0.0f);
        return;
    }

    // New shapes: new buffers and tensors, and the bindings made over the old ones go.
    lengthBindings.clear();
    boundChannels = 0;
    boundStateShapes.clear();
    for (auto& set : stateSets)
    {
        set.values.clear();
        set.buffers.resize (stateCount);
        for (std::size_t k = 0; k < stateCount; ++k)
        {
            // A layer without state has an empty tensor; its buffer still holds one element so
            // that the tensor is never made over a null pointer.
            set.buffers[k].assign (std::max<std::size_t> (static_cast<std::size_t> (inputElementCounts[k]), 1), 0.0f);
            set.values.push_back (Ort::Value::CreateTensor<float> (memoryInfo, set.buffers[k].data(),
                                                                   static_cast<std::size_t> (inputElementCounts[k]),
                                                                   inputShapes[k].data(), inputShapes[k].size()));
        }
    }
    boundStateShapes.assign (inputShapes.begin(), inputShapes.begin() + static_cast<std::ptrdiff_t> (stateCount));
    boundChannels = channelCount;
    // Set 0 holds the new zero state and is the one read next.
    currentSet = 0;
}

void OrtAudioModel::setRunPath (RunPath path)
{
    if (path == runPath)
        return;

    // Copies the state out through the old path's storage, switches, builds the new path's storage
    // with resetState, then writes the saved values back. A k that reads nothing stays zero-filled
    // and its write simply returns false.
    const auto stateCount = getNumStateInputs();
    std::vector<std::vector<float>> saved (static_cast<std::size_t> (stateCount));
    for (int32_t k = 0; k < stateCount; ++k)
    {
        saved[static_cast<std::size_t> (k)].resize (static_cast<std::size_t> (getStateElementCount (k)));
        readState (k, saved[static_cast<std::size_t> (k)].data());
    }

    runPath = path;
    resetState();
    for (int32_t k = 0; k < stateCount; ++k)
        writeState (k, saved[static_cast<std::size_t> (k)].data());
}

std::span<const float> OrtAudioModel::run (std::span<const float> input, const std::vector<std::vector<float>>& weights,
                                           int32_t length)
{
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());
    // Example: 5 inputs and 3 outputs give 2 state tensors, 2 weight tensors and the audio.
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

    // The length is applied before the input-size check, because the expected input count depends
    // on it.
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
            // The previous length produced valid shapes, so recomputing with it puts back the
            // shapes and counts that the failed update had partly overwritten.
            lastLength = previous;
            updateAudioShapes();
            throw;
        }
    }

    // Exactly the model's channels: a two-stream input on a one-channel model would give one
    // stream back where the caller reads two.
    if (static_cast<int64_t> (input.size()) != inputElementCounts[audioIn])
        fail ("effect network run with " + std::to_string (input.size()) + " input samples; its "
                  + std::to_string (channelCount) + " channel(s) take " + std::to_string (inputElementCounts[audioIn]),
              ORT_INVALID_ARGUMENT);

    return runPath == RunPath::bound ? runBound (input, weights) : runPlain (input, weights);
}

// The cache is keyed by length alone. resetBoundState clears the whole list whenever the channel
// count or state shapes change.
OrtAudioModel::LengthBinding& OrtAudioModel::bindingFor (int32_t length)
{
    // runCount serves as a use clock; the binding with the smallest lastUse is the one replaced.
    ++runCount;
    for (auto& kept : lengthBindings)
    {
        if (kept->length == length)
        {
            kept->lastUse = runCount;
            return *kept;
        }
    }

    // A new length: its audio buffers and both bindings (made over the current audio shapes),
    // in place of the length used longest ago once the list is full.
    const auto audioIn = static_cast<std::size_t> (inputCount - 1);
    const auto audioOut = static_cast<std::size_t> (outputCount - 1);
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());

    auto made = std::make_unique<LengthBinding>();
    made->length = length;
    made->lastUse = runCount;
    made->input.assign (static_cast<std::size_t> (inputElementCounts[audioIn]), 0.0f);
    // The output buffer keeps at least one element so its data pointer is never null. The input
    // buffer needs none, since its size equals the validated input size.
    made->output.assign (std::max<std::size_t> (static_cast<std::size_t> (outputElementCounts[audioOut]), 1), 0.0f);
    made->inputValue = Ort::Value::CreateTensor<float> (memoryInfo, made->input.data(), made->input.size(),
                                                        inputShapes[audioIn].data(), inputShapes[audioIn].size());
    made->outputValue = Ort::Value::CreateTensor<float> (memoryInfo, made->output.data(),
                                                         static_cast<std::size_t> (outputElementCounts[audioOut]),
                                                         outputShapes[audioOut].data(), outputShapes[audioOut].size());
    // bindings[0] reads set 0 and writes set 1, and bindings[1] does the reverse. runBound picks
    // bindings[currentSet], so each run reads the current state.
    for (int direction = 0; direction < 2; ++direction)
    {
        auto& binding = made->bindings[direction];
        binding = Ort::IoBinding (session);
        const auto& read = stateSets[direction];
        const auto& written = stateSets[1 - direction];
        for (std::size_t k = 0; k < stateCount; ++k)
        {
            binding.BindInput (inputNamePointers[k], read.values[k]);
            binding.BindOutput (outputNamePointers[k], written.values[k]);
        }
        binding.BindInput (inputNamePointers[audioIn], made->inputValue);
        binding.BindOutput (outputNamePointers[audioOut], made->outputValue);
    }
    made->weightGeneration = 0; // the weights are bound before its first run

    // Example: with 64, 128, 256 and 512 kept, a run of 96 replaces whichever of them was used
    // longest ago, and that old binding and its buffers are released.
    if (lengthBindings.size() < keptLengths)
        return *lengthBindings.emplace_back (std::move (made));

    auto oldest = std::min_element (lengthBindings.begin(), lengthBindings.end(),
                                    [] (const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    *oldest = std::move (made);
    return **oldest;
}

void OrtAudioModel::bindWeights (LengthBinding& binding, const std::vector<std::vector<float>>& weights)
{
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());

    // The tensors follow the caller's arrays: only an array that moved (new weight tensors after
    // a model load) makes a new tensor. Values written into the same arrays need nothing.
    if (weightValues.size() != weights.size())
    {
        weightValues.clear();
        weightValues.resize (weights.size());
        weightData.assign (weights.size(), nullptr);
    }
    for (std::size_t i = 0; i < weights.size(); ++i)
    {
        if (weightData[i] == weights[i].data() && weightValues[i] != nullptr)
            continue;
        // The runtime only reads input tensors, so the caller's const data can back them.
        weightValues[i] = Ort::Value::CreateTensor<float> (memoryInfo, const_cast<float*> (weights[i].data()),
                                                           weights[i].size(), inputShapes[stateCount + i].data(),
                                                           inputShapes[stateCount + i].size());
        weightData[i] = weights[i].data();
        // Each new tensor bumps the generation. Any length binding made under an older generation
        // then rebinds all weights, not just the changed one. For example, generation 1 with two
        // new tensors becomes 3, and every binding still at 0 or 1 rebinds.
        ++weightGeneration;
    }

    // The model's generation starts at 1 and a new binding at 0, so a fresh binding always gets
    // its weights bound.
    if (binding.weightGeneration == weightGeneration)
        return;
    for (auto& direction : binding.bindings)
        for (std::size_t i = 0; i < weights.size(); ++i)
            direction.BindInput (inputNamePointers[stateCount + i], weightValues[i]);
    binding.weightGeneration = weightGeneration;
}

std::span<const float> OrtAudioModel::runBound (std::span<const float> input, const std::vector<std::vector<float>>& weights)
{
    auto& binding = bindingFor (lastLength);
    bindWeights (binding, weights);
    // input.size() was checked to equal the binding's input buffer size, so the copy fills that
    // buffer exactly.
    std::copy_n (input.data(), binding.input.size(), binding.input.data());

    // The run reads the current state set and writes the next state into the other one; only a
    // run that succeeds makes that set the current one.
    session.Run (runOptions, binding.bindings[currentSet]);
    currentSet = 1 - currentSet;

    const auto audioOut = static_cast<std::size_t> (outputCount - 1);
    // The span points into this length's own output buffer, which the next run of the same length
    // overwrites.
    return { binding.output.data(), static_cast<std::size_t> (outputElementCounts[audioOut]) };
}

std::span<const float> OrtAudioModel::runPlain (std::span<const float> input, const std::vector<std::vector<float>>& weights)
{
    const auto stateCount = static_cast<std::size_t> (getNumStateInputs());
    const auto weightCount = weights.size();
    const auto audioIn = static_cast<std::size_t> (inputCount - 1);

    // Declared before any push, so the weight and audio tensors are erased on every exit.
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

    // The runtime-allocated state outputs become the state. Their shapes are not checked here;
    // stateData checks their element count when the state is read.
    for (std::size_t k = 0; k < stateCount; ++k)
        currentValues[k] = std::move (runOutputs[k]);
    // Keeps the audio tensor alive, since the returned span points into its runtime-owned data.
    audioOutput = std::move (audio);

    return { audioOutput.GetTensorData<float>(), static_cast<std::size_t> (outputElementCounts[audioOut]) };
}

bool OrtAudioModel::holdsState (int32_t k) const noexcept
{
    // Counts the state entries the active path actually holds, so an index beyond them is refused.
    const auto held = runPath == RunPath::bound ? stateSets[currentSet].buffers.size() : currentValues.size();
    return k >= 0 && k < stateInputCount && k < getNumStateInputs() && static_cast<std::size_t> (k) < held;
}

int64_t OrtAudioModel::getStateElementCount (int32_t k) const noexcept
{
    return holdsState (k) ? inputElementCounts[static_cast<std::size_t> (k)] : 0;
}

// Does no bounds check of its own. Callers first check holdsState, or a nonzero
// getStateElementCount.
const float* OrtAudioModel::stateData (int32_t k) const
{
    const auto index = static_cast<std::size_t> (k);
    // In the bound path, the current set's buffers are what the next run reads, so writing through
    // this pointer changes the state in place.
    if (runPath == RunPath::bound)
        return stateSets[currentSet].buffers[index].data();

    // The value's own size guards against a state output shaped unlike its input.
    const auto& value = currentValues[index];
    if (static_cast<int64_t> (value.GetTensorTypeAndShapeInfo().GetElementCount()) != inputElementCounts[index])
        return nullptr;
    return value.GetTensorData<float>();
}

// Writes go straight into the state tensor's data: the model's buffers on the bound path, or the
// runtime's output tensors held by currentValues on the plain path.
float* OrtAudioModel::mutableStateData (int32_t k)
{
    return const_cast<float*> (stateData (k));
}

bool OrtAudioModel::readState (int32_t k, float* destination) const
{
    if (destination == nullptr || ! holdsState (k))
        return false;
    const auto* data = stateData (k);
    if (data == nullptr)
        return false;
    std::copy_n (data, inputElementCounts[static_cast<std::size_t> (k)], destination);
    return true;
}

// Allocates nothing, unlike resetState. On a false return, the tensors before the unreachable one
// are already zeroed.
bool OrtAudioModel::zeroState()
{
    for (int32_t k = 0; k < getNumStateInputs(); ++k)
    {
        // Skips layers without state and indices the active path does not hold.
        if (getStateElementCount (k) == 0)
            continue;
        auto* data = mutableStateData (k);
        if (data == nullptr)
            return false;
        std::fill_n (data, inputElementCounts[static_cast<std::size_t> (k)], 0.0f);
    }
    return true;
}

// Copies inputElementCounts[k] floats, so `source` must hold at least getStateElementCount (k)
// floats.
bool OrtAudioModel::writeState (int32_t k, const float* source)
{
    if (source == nullptr || ! holdsState (k))
        return false;
    auto* data = mutableStateData (k);
    if (data == nullptr)
        return false;
    std::copy_n (source, inputElementCounts[static_cast<std::size_t> (k)], data);
    return true;
}
} // namespace Pellucida
