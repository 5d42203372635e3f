/*
 * Exercises OrtAudioModel, the streaming ONNX effect wrapper, on models built in memory by
 * modelgen: passthrough, gain and seeded random pairs. Most tests drive a RunningPair, whose hyper
 * member yields weight tensors and whose audio member runs a chunk with them. The tests check
 * several things about the per-layer state tensors. They carry history across runs, chunk lengths
 * and channel-count changes, and they round-trip through readState and writeState, also into a
 * second model. Bad indices, lengths, weights or model bytes are refused without changing the
 * state, and the bound and plain run paths give the same output.
 */
#include "OrtModelTestSupport.h"

#include "core/model/ResourceFile.h"

#include <array>
#include <climits>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Pellucida;
using namespace Pellucida::testing;

namespace
{
// Gives these tests their own suite name over the OrtModelTest fixture.
class OrtAudioModelTest : public OrtModelTest
{
};

// A model whose output depends on earlier samples: random hypernetwork-driven weights and
// kernels of up to four taps, so most layers carry state.
modelgen::GeneratedPair statefulPair()
{
    // Coverage variant 0 and seed 11 are fixed, so two pairs built from this call can be compared
    // sample for sample, as the state tests below do.
    return modelgen::makeRandomPair (modelgen::coverageOptions (0), 11);
}

// Each buffer is one element longer than the reported count and pre-filled with -1, so a read that
// writes past getStateElementCount changes the last element; that guard is dropped before the
// state is kept.
std::vector<std::vector<float>> readAllStates (const OrtAudioModel& model)
{
    std::vector<std::vector<float>> states;
    for (int32_t k = 0; k < model.getNumStateInputs(); ++k)
    {
        // A layer with one tap has an empty state; the buffer must still be a real one.
        std::vector<float> state (static_cast<std::size_t> (model.getStateElementCount (k)) + 1, -1.0f);
        EXPECT_TRUE (model.readState (k, state.data())) << "state " << k;
        EXPECT_EQ (state.back(), -1.0f) << "state " << k << " overran its size";
        state.pop_back();
        states.push_back (std::move (state));
    }
    return states;
}

void writeAllStates (OrtAudioModel& model, const std::vector<std::vector<float>>& states)
{
    // The count check stops a state set taken from a model with a different number of state inputs
    // from being applied index by index.
    ASSERT_EQ (states.size(), static_cast<std::size_t> (model.getNumStateInputs()));
    for (int32_t k = 0; k < model.getNumStateInputs(); ++k)
    {
        auto state = states[static_cast<std::size_t> (k)];
        state.push_back (0.0f); // never a null buffer, even for an empty state
        ASSERT_TRUE (model.writeState (k, state.data())) << "state " << k;
    }
}

// The engine's smallest chunk length.
constexpr int32_t chunk = 256;
} // namespace

// The shape checks read the middle dimension as per-stream audio channels and the last as the
// chunk length, as the later tests do.
TEST_F (OrtAudioModelTest, StartsWithOneChannelAndFourteenStateInputs)
{
    const auto pair = modelgen::makePassthroughPair();
    OrtAudioModel model (pair.effectModel.data(), pair.effectModel.size());

    EXPECT_EQ (model.getChannelCount(), 1);
    EXPECT_EQ (model.getFirstInputChannels(), 1);
    EXPECT_EQ (model.getNumStateInputs(), 14);
    // Before any run, the last length is the 256-sample length the shapes above are built with.
    EXPECT_EQ (model.getLastLength(), 256);
    EXPECT_EQ (model.getInputName (0), "C1_s");
    EXPECT_EQ (model.getInputName (model.getNumInputs() - 1), "audio");
    EXPECT_EQ (model.getInputShape (model.getNumInputs() - 1), (std::vector<int64_t> { 1, 1, 256 }));
    EXPECT_EQ (model.getOutputShape (model.getNumOutputs() - 1), (std::vector<int64_t> { 1, 1, 256 }));

    // The state starts at zero.
    for (const auto& state : readAllStates (model))
        EXPECT_TRUE (std::all_of (state.begin(), state.end(), [] (float v) { return v == 0.0f; }));
}

TEST_F (OrtAudioModelTest, PassthroughReturnsItsInputExactlyAcrossChunkLengths)
{
    struct Case
    {
        const char* label;
        int ioChannels;
        std::vector<int32_t> lengths;
    };
    // The second case steps the length both up and down, so the input shape is rebuilt in both
    // directions.
    const Case cases[] = {
        { "mono, 256s", 1, { 256, 256, 256 } },
        { "mono, 256 then 768 then 4096 then 256", 1, { 256, 768, 4096, 256, 768 } },
        { "two audio channels per stream", 2, { 768, 256, 4096 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        modelgen::ModelOptions options;
        options.ioChannels = c.ioChannels;
        RunningPair pair (modelgen::makePassthroughPair (options));

        // The seed rises per chunk, so no two chunks carry the same noise.
        uint32_t seed = 1;
        for (auto length : c.lengths)
        {
            // A chunk holds ioChannels * length samples, e.g. 2 * 768 = 1536 for the third case's
            // first chunk.
            const auto input = noise (static_cast<std::size_t> (c.ioChannels * length), seed++);
            const auto output = pair.run (input, length);
            EXPECT_EQ (output, input) << "chunk of " << length;
            // After each run, the last length and the audio input shape's last dimension both
            // follow the chunk just used.
            EXPECT_EQ (pair.audio->getLastLength(), length);
            EXPECT_EQ (pair.audio->getInputShape (pair.audio->getNumInputs() - 1)[2], length);
        }
    }
}

TEST_F (OrtAudioModelTest, StateIsCarriedAcrossRunsAndChunkLengthChanges)
{
    const auto input = noise (1280, 5);

    // One 1280-sample run is the reference. Five 256 chunks, or 256 + 256 + 768, feed the same
    // samples and must match within 1e-5, which holds only if every sample of history reaches the
    // next run.
    RunningPair oneRun (statefulPair());
    const auto reference = oneRun.runChunks (input, 1, { 1280 });

    RunningPair chunked (statefulPair());
    EXPECT_LT (maxAbsDifference (chunked.runChunks (input, 1, { 256, 256, 256, 256, 256 }), reference), 1.0e-5f);

    RunningPair mixed (statefulPair());
    const auto mixedOutput = mixed.runChunks (input, 1, { 256, 256, 768 });
    EXPECT_LT (maxAbsDifference (mixedOutput, reference), 1.0e-5f);

    // Guard against a model that ignores its history: the 768-sample chunk on a fresh state
    // comes out clearly different.
    RunningPair fresh (statefulPair());
    // Samples 512 to 1279 are exactly what the mixed run fed as its 768 chunk after 512 samples of
    // history.
    const std::vector<float> last (input.begin() + 512, input.end());
    const auto freshOutput = fresh.run (last, 768);
    const std::vector<float> mixedLast (mixedOutput.begin() + 512, mixedOutput.end());
    // The 1e-3 gap is a hundred times the 1e-5 match tolerance, so it cannot come from rounding.
    EXPECT_GT (maxAbsDifference (freshOutput, mixedLast), 1.0e-3f);
}

TEST_F (OrtAudioModelTest, TwoChannelsReadAndReturnBothStreamsStreamZeroFirst)
{
    const int32_t length = 768;
    const auto stream0 = noise (length, 21);
    const auto stream1 = noise (length, 22);
    // Input layout is all of stream 0 followed by all of stream 1, each length samples long.
    std::vector<float> both (stream0);
    both.insert (both.end(), stream1.begin(), stream1.end());

    RunningPair passthrough (modelgen::makePassthroughPair());
    passthrough.audio->setChannels (2);
    passthrough.audio->resetState();
    EXPECT_EQ (passthrough.audio->getChannelCount(), 2);
    EXPECT_EQ (passthrough.audio->getFirstInputChannels(), 2);
    EXPECT_EQ (passthrough.run (both, length), both);

    // On a model with state, each stream comes out as it does when run alone.
    RunningPair stereo (statefulPair());
    stereo.audio->setChannels (2);
    stereo.audio->resetState();
    RunningPair mono0 (statefulPair());
    RunningPair mono1 (statefulPair());
    // Two runs, so the second shows that each stream kept its own history rather than sharing one.
    for (int i = 0; i < 2; ++i)
    {
        const auto output = stereo.run (both, length);
        ASSERT_EQ (output.size(), both.size());
        const std::vector<float> out0 (output.begin(), output.begin() + length);
        const std::vector<float> out1 (output.begin() + length, output.end());
        EXPECT_LT (maxAbsDifference (out0, mono0.run (stream0, length)), 1.0e-5f) << "run " << i;
        EXPECT_LT (maxAbsDifference (out1, mono1.run (stream1, length)), 1.0e-5f) << "run " << i;
        // Different noise per stream must give clearly different outputs, which rules out one
        // stream being copied into both.
        EXPECT_GT (maxAbsDifference (out0, out1), 1.0e-3f);
    }

    // The state tensors follow the channel count.
    EXPECT_EQ (stereo.audio->getStateElementCount (0), 2 * mono0.audio->getStateElementCount (0));
}

TEST_F (OrtAudioModelTest, ChangingTheChannelCountStartsFromAZeroState)
{
    RunningPair model (statefulPair());
    // One chunk of history first, so the zero state seen afterwards comes from setChannels and not
    // from a state that never moved.
    model.run (noise (chunk, 3), chunk);
    model.audio->setChannels (2);

    for (const auto& state : readAllStates (*model.audio))
        EXPECT_TRUE (std::all_of (state.begin(), state.end(), [] (float v) { return v == 0.0f; }));
    // A silent two-stream chunk must come back at 2 * 256 = 512 samples.
    EXPECT_EQ (model.run (std::vector<float> (2 * chunk), chunk).size(), 2u * chunk);
}

TEST_F (OrtAudioModelTest, ResetStateForgetsTheHistory)
{
    const auto first = noise (chunk, 1);
    const auto second = noise (chunk, 2);

    RunningPair fresh (statefulPair());
    const auto expected = fresh.run (second, chunk);

    RunningPair model (statefulPair());
    model.run (first, chunk);
    model.audio->resetState();
    // Exact equality: after the reset, the model must match a fresh one bit for bit.
    EXPECT_EQ (model.run (second, chunk), expected);
}

TEST_F (OrtAudioModelTest, StateReadAndWriteRoundTripRestoresTheModel)
{
    RunningPair model (statefulPair());
    model.run (noise (chunk, 1), chunk);

    const auto saved = readAllStates (*model.audio);
    const auto next = noise (768, 2);
    const auto firstOutput = model.run (next, 768);
    // If the run left the state as it was, restoring it would prove nothing, so this is asserted
    // first.
    ASSERT_NE (readAllStates (*model.audio), saved) << "the run must move the state on";

    writeAllStates (*model.audio, saved);
    EXPECT_EQ (readAllStates (*model.audio), saved);
    // Rerunning the same 768 samples from the restored state must repeat the first output exactly.
    EXPECT_EQ (model.run (next, 768), firstOutput);
}

TEST_F (OrtAudioModelTest, StateOfOneModelCarriesOverToAnother)
{
    const auto history = noise (chunk, 1);
    const auto next = noise (chunk, 2);

    RunningPair source (statefulPair());
    source.run (history, chunk);
    const auto states = readAllStates (*source.audio);
    const auto expected = source.run (next, chunk);

    // Built from the same seed, the target has the same weights, so only the copied state can make
    // its output match the source.
    RunningPair target (statefulPair());
    writeAllStates (*target.audio, states);
    EXPECT_EQ (target.run (next, chunk), expected);
}

TEST_F (OrtAudioModelTest, StateAccessOutsideTheStateFailsAndChangesNothing)
{
    RunningPair model (statefulPair());
    // The twin gets the same history and serves as the reference for the state that the refused
    // calls must leave alone.
    RunningPair twin (statefulPair());
    const auto history = noise (chunk, 1);
    model.run (history, chunk);
    twin.run (history, chunk);
    const auto before = readAllStates (*model.audio);

    const float sentinel = 12345.0f;
    std::vector<float> buffer (4096, sentinel);
    struct Case
    {
        int32_t k;
        bool nullBuffer;
    };
    // 14 and 15 lie past the fourteen state inputs, -1 and INT32_MIN are negative, and the last
    // two pair the valid indices 0 and 13 with a null buffer.
    const Case cases[] = { { 14, false }, { -1, false }, { 15, false }, { INT32_MIN, false }, { 0, true }, { 13, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("k = " + std::to_string (c.k) + (c.nullBuffer ? ", null buffer" : ""));
        float* target = c.nullBuffer ? nullptr : buffer.data();
        EXPECT_FALSE (model.audio->readState (c.k, target));
        EXPECT_FALSE (model.audio->writeState (c.k, target));
        // A refused read must not write into the buffer either.
        EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [&] (float v) { return v == sentinel; }));
    }
    // Out-of-range indices report zero elements rather than raising.
    EXPECT_EQ (model.audio->getStateElementCount (14), 0);
    EXPECT_EQ (model.audio->getStateElementCount (-1), 0);

    EXPECT_EQ (readAllStates (*model.audio), before);
    const auto next = noise (chunk, 2);
    // The next chunk matching the untouched twin exactly shows that none of the refused writes
    // reached the state.
    EXPECT_EQ (model.run (next, chunk), twin.run (next, chunk));
}

TEST_F (OrtAudioModelTest, RefusedRunsRaiseAndKeepTheState)
{
    RunningPair model (statefulPair());
    RunningPair twin (statefulPair());
    const auto history = noise (chunk, 1);
    model.run (history, chunk);
    twin.run (history, chunk);

    // 4096 samples, so every case can take its slice from this one buffer.
    const auto input = noise (4096, 2);
    const auto& weights = model.hyper->getWeightTensors();
    // One weight list lacks its last tensor and another has its first tensor one value short,
    // while the model's own list stays intact.
    auto missingWeight = weights;
    missingWeight.pop_back();
    auto shortWeight = weights;
    shortWeight.front().pop_back();

    struct Case
    {
        const char* label;
        std::span<const float> input;
        const std::vector<std::vector<float>>* weights;
        int32_t length;
    };
    const std::span<const float> all (input);
    const Case cases[] = {
        { "length 0", all.first (0), &weights, 0 },
        { "negative length", all, &weights, -256 },
        { "too few input samples", all.first (767), &weights, 768 },
        // A one-channel model would return one stream where the caller reads two.
        { "two streams' input on one channel", all.first (2 * chunk), &weights, chunk },
        { "a weight tensor missing", all.first (chunk), &missingWeight, chunk },
        { "a weight tensor too short", all.first (chunk), &shortWeight, chunk },
        { "length not a multiple of the block", all.first (300), &weights, 300 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_THROW (model.audio->run (c.input, *c.weights, c.length), Ort::Exception);
    }

    const auto next = noise (chunk, 3);
    // After the seven refused runs, the model must still behave exactly like the twin.
    EXPECT_EQ (model.run (next, chunk), twin.run (next, chunk));
}

TEST_F (OrtAudioModelTest, RefusesBytesThatAreNoEffectModel)
{
    const auto pair = modelgen::makePassthroughPair();
    // A 1000-byte constant fill and the first half of a valid effect model must both fail to
    // build.
    const std::vector<uint8_t> junk (1000, 0x5a);
    const std::vector<uint8_t> truncated (pair.effectModel.begin(), pair.effectModel.begin() + pair.effectModel.size() / 2);

    EXPECT_THROW (OrtAudioModel (junk.data(), junk.size()), Ort::Exception);
    EXPECT_THROW (OrtAudioModel (truncated.data(), truncated.size()), Ort::Exception);
    // A valid ONNX model without the state, weights, audio layout.
    EXPECT_THROW (OrtAudioModel (pair.hyperModel.data(), pair.hyperModel.size()), Ort::Exception);

    OrtAudioModel model (pair.effectModel.data(), pair.effectModel.size());
    // A zero channel count is refused, and the count stays at its starting 1.
    EXPECT_THROW (model.setChannels (0), Ort::Exception);
    EXPECT_EQ (model.getChannelCount(), 1);
}

TEST_F (OrtAudioModelTest, EveryGeneratedModelRunsWithFiniteOutput)
{
    struct Case
    {
        const char* label;
        modelgen::GeneratedPair pair;
    };
    modelgen::ModelOptions stereoIo;
    stereoIo.ioChannels = 2;
    modelgen::ModelOptions withoutOc;
    withoutOc.withOutputLayer = false;
    const Case cases[] = {
        { "passthrough", modelgen::makePassthroughPair() },
        { "gain", modelgen::makeGainPair() },
        { "random, default structure", modelgen::makeRandomPair ({}, 1) },
        { "random, coverage variant 0", modelgen::makeRandomPair (modelgen::coverageOptions (0), 2) },
        { "random, coverage variant 1 (static weights)", modelgen::makeRandomPair (modelgen::coverageOptions (1), 3) },
        { "random, two audio channels", modelgen::makeRandomPair (stereoIo, 4) },
        { "random, without OC", modelgen::makeRandomPair (withoutOc, 5) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The pair starts conditioned with 1.0 and 0.8, in the same order of arguments that
        // condition() takes.
        RunningPair pair (c.pair, 1.0f, 0.8f);
        // Per-stream channels come from the model's own input shape, since the stereoIo pair has
        // two where the others have one.
        const auto ioChannels = static_cast<std::size_t> (pair.audio->getInputShape (pair.audio->getNumInputs() - 1)[1]);

        for (int32_t channels : { 1, 2 })
        {
            pair.audio->setChannels (channels);
            pair.audio->resetState();
            for (int32_t length : { 256, 768, 4096 })
            {
                // The size multiplies streams, per-stream channels and length, e.g. 2 * 2 * 4096 =
                // 16384 samples for the two-channel pair run as two streams.
                const auto input = noise (static_cast<std::size_t> (channels) * ioChannels * length, 7, 0.9f);
                const auto output = pair.run (input, length);
                ASSERT_EQ (output.size(), input.size()) << channels << " channels, length " << length;
                EXPECT_TRUE (allFinite (output)) << channels << " channels, length " << length;
            }
            // The state must also stay finite after the three runs at each channel count.
            for (const auto& state : readAllStates (*pair.audio))
                EXPECT_TRUE (allFinite (state));
        }
    }
}

TEST_F (OrtAudioModelTest, EncipheredModelsLoadOnlyUnderTheirOwnNameAndSecret)
{
    // The process id in the name keeps concurrent test processes apart, and remove_all clears any
    // leftover folder.
    const auto folder = fs::temp_directory_path() / ("pellucida-ort-resources-" + std::to_string (::getpid()));
    fs::remove_all (folder);

    // The generator's resource set, read back as the engine reads it, gives the exact model
    // bytes, and ONNX Runtime takes them.
    std::array<modelgen::GeneratedPair, 4> pairs;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = modelgen::makeRandomPair ({}, static_cast<uint32_t> (40 + i));
    std::string error;
    ASSERT_TRUE (modelgen::writeResourceSet (folder.string(), pairs, error)) << error;

    // Derives the per-file secret from secretName, then deciphers the file with it.
    auto readBack = [&] (const fs::path& path, const std::string& secretName)
    {
        char secret[secretBufferSize];
        perFileSecret (secretName, secret);
        return readResourceFile (path.string(), secret);
    };

    for (std::size_t i = 0; i < pairs.size(); ++i)
    {
        // resourceFamilies is in the same order as pairs, so family i holds pair i's models.
        const auto& family = modelgen::resourceFamilies[i];
        SCOPED_TRACE (family.effectFile);
        const auto hyperBytes = readBack (folder / family.hyperFile, resourceBaseName (family.hyperFile));
        const auto effectBytes = readBack (folder / family.effectFile, resourceBaseName (family.effectFile));
        // Exact byte equality with the generator's models shows that writing and reading back are
        // inverses.
        ASSERT_EQ (std::vector<uint8_t> (hyperBytes.data.get(), hyperBytes.data.get() + hyperBytes.size), pairs[i].hyperModel);
        ASSERT_EQ (std::vector<uint8_t> (effectBytes.data.get(), effectBytes.data.get() + effectBytes.size), pairs[i].effectModel);

        OrtHyperModel hyper (hyperBytes.data.get(), static_cast<std::size_t> (hyperBytes.size));
        OrtAudioModel audio (effectBytes.data.get(), static_cast<std::size_t> (effectBytes.size));
        EXPECT_EQ (audio.getNumStateInputs(), 14);
    }

    // The effect file of the 48 kHz family under a wrong name or secret deciphers to bytes that
    // neither wrapper accepts.
    const auto original = folder / "style.rsc";
    // A copy of style.rsc under another folder and file name, later read with the secret for
    // style.
    const auto renamed = folder / "renamed" / "table.rsc";
    fs::create_directories (renamed.parent_path());
    fs::copy_file (original, renamed);

    struct Case
    {
        const char* label;
        fs::path path;
        std::string secretName;
    };
    const Case cases[] = {
        { "read under another file name", renamed, "style" },
        { "read with another file's secret", original, "paramRel" },
        { "read with an empty secret", original, "unknown" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto bytes = readBack (c.path, c.secretName);
        // The size still equals the original effect model's, so the refusals below come from wrong
        // contents and not from a length check.
        ASSERT_EQ (bytes.size, static_cast<int32_t> (pairs[1].effectModel.size()));
        EXPECT_THROW (OrtAudioModel (bytes.data.get(), static_cast<std::size_t> (bytes.size)), Ort::Exception);
        EXPECT_THROW (OrtHyperModel (bytes.data.get(), static_cast<std::size_t> (bytes.size)), Ort::Exception);
    }

    fs::remove_all (folder);
}

// The bound run keeps its tensors over the weight arrays it was first given: new values written
// into those arrays, and new arrays (as after the weights are made again), both reach the next
// run. The gain model's output is exactly input x gain, so a stale weight shows at once.
TEST_F (OrtAudioModelTest, BoundRunFollowsNewWeightValuesAndNewWeightArrays)
{
    // Mode 0.0 and reduction 0.2 set the starting gain.
    RunningPair model (modelgen::makeGainPair(), 0.0f, 0.2f);
    // The checks below only mean something on the bound path, which this model uses after
    // construction.
    ASSERT_EQ (model.audio->getRunPath(), OrtAudioModel::RunPath::bound);
    const auto input = noise (chunk, 4);
    auto expectGain = [&] (std::span<const float> output, float mode, float reduction) {
        const float gain = modelgen::gainModelGain (mode, reduction);
        ASSERT_EQ (output.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (output[i], input[i] * gain) << "sample " << i;
    };

    expectGain (model.audio->run (input, model.hyper->getWeightTensors(), chunk), 0.0f, 0.2f);

    model.condition (1.0f, 0.9f); // the same arrays, new values
    expectGain (model.audio->run (input, model.hyper->getWeightTensors(), chunk), 1.0f, 0.9f);

    model.condition (0.0f, 0.5f);
    const auto moved = model.hyper->getWeightTensors(); // new arrays holding the new values
    model.condition (1.0f, 1.0f);                       // and the old arrays something else
    // The moved arrays must give the 0.0 and 0.5 gain, even though the arrays bound first now hold
    // 1.0 and 1.0.
    expectGain (model.audio->run (input, moved, chunk), 0.0f, 0.5f);
    // Going back to the original arrays must pick up their current 1.0 and 1.0 values.
    expectGain (model.audio->run (input, model.hyper->getWeightTensors(), chunk), 1.0f, 1.0f);
}

// More chunk lengths than the model keeps bindings for, in turn, and the paths switched in
// between: every run gives what a fresh plain model gives on the same history.
TEST_F (OrtAudioModelTest, BoundRunMatchesThePlainRunAcrossManyLengthsAndChannelChanges)
{
    RunningPair bound (statefulPair());
    RunningPair plain (statefulPair());
    // Both pairs come from the same seed, so forcing this one onto the plain path leaves the run
    // path as the only difference.
    plain.audio->setRunPath (OrtAudioModel::RunPath::plain);
    const auto input = noise (2 * 2048, 5);

    int run = 0;
    for (const int32_t channels : { 1, 2 })
    {
        // Both pairs change channel count together, so their states reset in step before the
        // lengths are replayed.
        bound.audio->setChannels (channels);
        plain.audio->setChannels (channels);
        // 256 and 512 come back after other lengths have been run, so bindings made for a length
        // are revisited after others have been made.
        for (const int32_t length : { 256, 512, 768, 1024, 1280, 256, 2048, 512, 256 })
        {
            SCOPED_TRACE ("run " + std::to_string (run++) + ", " + std::to_string (channels) + " channels, length "
                          + std::to_string (length));
            // Each run reads channels * length samples from the front of the input, the largest
            // being 2 * 2048 = 4096, its whole size.
            const std::span<const float> chunkInput (input.data(), static_cast<std::size_t> (channels * length));
            EXPECT_EQ (bound.run (chunkInput, length), plain.run (chunkInput, length));
        }
    }
}
