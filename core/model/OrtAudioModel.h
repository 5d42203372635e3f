#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Pellucida
{
/** The recurrent effect network on ONNX Runtime's CPU provider. Each run processes one chunk
    of audio and carries the network's recurrent state on to the next run.

    Graph contract, in the session's input and output order:
    - inputs 0 .. S-1: the recurrent state of the layers that have one (S = output count - 1,
      at most `maxStateInputs`), first dimension = channel count;
    - inputs S .. count-2: the weight tensors, in the order of the hypernetwork's outputs;
    - last input: the audio, [channels, d, L], the channels' samples one after the other;
    - outputs 0 .. S-1: the new state, same order and shapes as the state inputs;
    - last output: the processed audio, [channels, d, L].
    All are float tensors; every dimension must be fixed except the first of the state and
    audio tensors and the third of the audio tensors, which this class sets.

    A run binds its inputs and outputs to buffers the model owns, once per channel count and
    chunk length: the state is kept in two sets of buffers, one read and the other written by a
    run, and the audio is copied into and out of the model's own buffers; the weight tensors are
    bound where the caller keeps them, again only when their arrays move. After the first run of
    a shape (and of each of the last few chunk lengths), a run creates and releases no tensor
    objects; what remains is the runtime's own work inside its run. The plain path (tensors made
    over the caller's buffers and outputs allocated by the runtime, on every run) computes the
    same and stays available for comparison.

    Any failing runtime call, and a model or call that breaks the contract, raises
    Ort::Exception; nothing here catches it. A failed run leaves the state as it was before
    the run. The model bytes are the caller's and must outlive the model. Not thread-safe:
    the engine serialises all calls. */
class OrtAudioModel
{
public:
    /** Largest number of recurrent state inputs: one per layer slot of the network. */
    static constexpr int32_t maxStateInputs = 14;

    /** How a run reaches the runtime. Both give the same output and carry the same state. */
    enum class RunPath
    {
        bound, ///< inputs and outputs bound once per shape to buffers the model owns (the default)
        plain  ///< tensors made over the caller's buffers, outputs allocated by the runtime, every run
    };

    /** Chunk lengths whose bindings are kept at once (a host whose block length alternates runs
        chunks of two or three lengths). */
    static constexpr std::size_t keptLengths = 4;

    /** Creates the session from the model bytes with one channel, chunk length 256 and a zero
        state. */
    OrtAudioModel (const void* modelBytes, std::size_t modelSize);

    OrtAudioModel (const OrtAudioModel&) = delete;
    OrtAudioModel& operator= (const OrtAudioModel&) = delete;

    /** Sets the number of channels (streams) the model processes per run; queries the shapes
        and names again. A change of the channel count also resets the state, since the old
        state has the wrong size. May allocate. */
    void setChannels (int32_t channels);

    /** Zeroes the recurrent state. May allocate. */
    void resetState();

    /** Zeroes the recurrent state in place, in the tensors it is held in (resetState may make
        new ones). False when a state tensor cannot be reached. */
    bool zeroState();

    /** Processes one chunk of `length` samples per channel. `input` holds exactly channels x d x
        length floats, channel after channel (any other size raises Ort::Exception); `weights` are the weight tensors in input order, each of
        its input's element count (the hypernetwork's weight tensors). Returns the processed
        audio (channels x d x length floats, channel after channel), valid until the next run.
        Only a change of `length` recomputes the audio shapes. */
    std::span<const float> run (std::span<const float> input, const std::vector<std::vector<float>>& weights, int32_t length);

    /** Switches between the bound and the plain path, keeping the state. May allocate. */
    void setRunPath (RunPath path);
    RunPath getRunPath() const noexcept { return runPath; }

    /** Copies state tensor k (getStateElementCount (k) floats) into `destination`. False, with
        nothing copied, for a null buffer or k outside the current state. */
    bool readState (int32_t k, float* destination) const;

    /** Replaces state tensor k with getStateElementCount (k) floats from `source`. False, with
        nothing changed, for a null buffer or k outside the current state. */
    bool writeState (int32_t k, const float* source);

    /** Number of state inputs (S above). */
    int32_t getNumStateInputs() const noexcept { return static_cast<int32_t> (outputCount) - 1; }

    /** Floats in state tensor k for the current channel count; 0 for k outside the state. */
    int64_t getStateElementCount (int32_t k) const noexcept;

    int32_t getChannelCount() const noexcept { return channelCount; }

    /** First dimension of the first input: the channel count the state is shaped for. */
    int64_t getFirstInputChannels() const { return inputShapes.at (0).at (0); }

    /** Chunk length of the last run (256 before the first). */
    int32_t getLastLength() const noexcept { return lastLength; }

    std::size_t getNumInputs() const noexcept { return inputCount; }
    std::size_t getNumOutputs() const noexcept { return outputCount; }
    const std::vector<int64_t>& getInputShape (std::size_t index) const { return inputShapes.at (index); }
    const std::vector<int64_t>& getOutputShape (std::size_t index) const { return outputShapes.at (index); }
    int64_t getInputElementCount (std::size_t index) const { return inputElementCounts.at (index); }
    int64_t getOutputElementCount (std::size_t index) const { return outputElementCounts.at (index); }
    const std::string& getInputName (std::size_t index) const { return inputNames.at (index); }
    const std::string& getOutputName (std::size_t index) const { return outputNames.at (index); }

private:
    /** One set of state buffers with a tensor over each. */
    struct StateSet
    {
        std::vector<std::vector<float>> buffers;
        std::vector<Ort::Value> values;
    };

    /** The bindings of one chunk length: the audio buffers and one binding per direction of the
        state (set 0 read and set 1 written, and the other way round). */
    struct LengthBinding
    {
        int32_t length = 0;
        uint64_t lastUse = 0;
        uint64_t weightGeneration = 0;
        std::vector<float> input, output;
        Ort::Value inputValue { nullptr }, outputValue { nullptr };
        Ort::IoBinding bindings[2] { Ort::IoBinding { nullptr }, Ort::IoBinding { nullptr } };
    };

    void queryShapes();
    void updateAudioShapes();
    bool holdsState (int32_t k) const noexcept;
    const float* stateData (int32_t k) const;
    float* mutableStateData (int32_t k);
    void resetBoundState();
    LengthBinding& bindingFor (int32_t length);
    void bindWeights (LengthBinding& binding, const std::vector<std::vector<float>>& weights);
    std::span<const float> runPlain (std::span<const float> input, const std::vector<std::vector<float>>& weights);
    std::span<const float> runBound (std::span<const float> input, const std::vector<std::vector<float>>& weights);

    // The environment is declared before the session so that the session is released first,
    // and the state buffers before the values that may be tensors over them.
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
    std::vector<std::vector<float>> stateBuffers;

    /** The recurrent state values (one per state input), followed during a run by that run's
        weight and audio tensors. */
    std::vector<Ort::Value> currentValues;

    int32_t lastLength = 256;
    int32_t stateInputCount = maxStateInputs;
    int32_t channelCount = 1;
    bool ready = false;

    // Run-time helpers: names as C strings for the session, the output slots of a run and the
    // audio output of the last run (which owns the data `run` returns).
    std::vector<const char*> inputNamePointers;
    std::vector<const char*> outputNamePointers;
    std::vector<Ort::Value> runOutputs;
    Ort::Value audioOutput { nullptr };

    // The bound path: the state sets (stateSets[currentSet] holds the current state), the
    // bindings of the last few chunk lengths, the weight tensors with the arrays they were made
    // over, and the one run-options object of every run.
    RunPath runPath = RunPath::bound;
    StateSet stateSets[2];
    std::vector<std::vector<int64_t>> boundStateShapes; // the shapes and channel count the sets
    int32_t boundChannels = 0;                          // and bindings were made for
    int currentSet = 0;
    std::vector<std::unique_ptr<LengthBinding>> lengthBindings;
    std::vector<Ort::Value> weightValues;
    std::vector<const float*> weightData;
    uint64_t weightGeneration = 1;
    uint64_t runCount = 0;
    Ort::RunOptions runOptions { nullptr };
};
} // namespace Pellucida
