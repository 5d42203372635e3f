#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Pellucida
{
/** The hypernetwork on ONNX Runtime's CPU provider: it maps the conditioning {mode, reduction}
    to the effect network's weight tensors, and keeps one float array per output (the weight
    tensors) that the engine copies the run's outputs into.

    Every input and output must be a float tensor with fixed dimensions. Any failing runtime
    call, and a model or call that breaks these rules, raises Ort::Exception; nothing here
    catches it. The model bytes are the caller's and must outlive the model. Not thread-safe:
    the engine serialises all calls. */
class OrtHyperModel
{
public:
    /** One output of a run: its data (element count floats) and its dimensions. */
    struct Output
    {
        const float* data = nullptr;
        std::vector<int64_t> shape;
        int64_t elementCount = 0;
    };

    /** Creates the session from the model bytes, queries every input's and output's shape and
        name, and allocates a zeroed weight tensor per output. */
    OrtHyperModel (const void* modelBytes, std::size_t modelSize);

    OrtHyperModel (const OrtHyperModel&) = delete;
    OrtHyperModel& operator= (const OrtHyperModel&) = delete;

    /** Runs the session on one float array per input (each of the input's element count; the
        arrays are read, not copied) and returns every output in output order. The returned data
        stay valid until the next run or the model's destruction. */
    std::vector<Output> run (std::span<const float* const> inputs);

    std::size_t getNumInputs() const noexcept { return inputCount; }
    std::size_t getNumOutputs() const noexcept { return outputCount; }

    const std::vector<int64_t>& getInputShape (std::size_t index) const { return inputShapes.at (index); }
    const std::vector<int64_t>& getOutputShape (std::size_t index) const { return outputShapes.at (index); }
    int64_t getInputElementCount (std::size_t index) const { return inputElementCounts.at (index); }
    int64_t getOutputElementCount (std::size_t index) const { return outputElementCounts.at (index); }
    const std::string& getInputName (std::size_t index) const { return inputNames.at (index); }
    const std::string& getOutputName (std::size_t index) const { return outputNames.at (index); }

    /** The weight tensors, one per output in output order, each of the output's element count.
        The engine copies a run's outputs into them and hands them to the effect network. */
    std::vector<std::vector<float>>& getWeightTensors() noexcept { return weightTensors; }
    const std::vector<std::vector<float>>& getWeightTensors() const noexcept { return weightTensors; }

private:
    // The environment is declared before the session so that the session is released first.
    Ort::Env environment;
    Ort::Session session { nullptr };
    Ort::MemoryInfo memoryInfo { nullptr };
    Ort::AllocatorWithDefaultOptions allocator;

    std::vector<std::vector<int64_t>> inputShapes;
    std::vector<std::vector<int64_t>> outputShapes;
    std::vector<int64_t> inputElementCounts;
    std::vector<int64_t> outputElementCounts;
    uint8_t inputCount = 0;
    uint8_t outputCount = 0;
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::vector<std::vector<float>> weightTensors;

    // Run-time helpers: the names as C strings for the session, the input tensors of a run and
    // the outputs of the last run (which own the data handed out by `run`).
    std::vector<const char*> inputNamePointers;
    std::vector<const char*> outputNamePointers;
    std::vector<Ort::Value> inputValues;
    std::vector<Ort::Value> outputValues;
};
} // namespace Pellucida
