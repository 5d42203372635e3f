#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** Builds the model pairs the plug-in runs: a hypernetwork that turns the conditioning
    {mode, reduction} into weight tensors, and the effect network (a five-level causal 1-D
    U-Net with fourteen layer slots, attention gates and an output head) that runs chunk by
    chunk with recurrent state.

    Effect network inputs, in order:
      0..13   the recurrent state of the slots C1, C2, C3, C4, C5, OC, U5, UC5, U4, UC4, U3,
              UC3, U2, UC2, named slot + "_s", shape [channels, inChannels, kernel - 1]
              ("channels" is the stream count, left open). A slot with one tap, and OC when it
              is left out, has an empty state [channels, inChannels, 0].
      14..n-2 the layer weights in the hypernetwork's output order: per slot in slot order,
              slot + "_k" [out, in / group, kernel] and slot + "_b" [out], then for a separable
              slot its pointwise pair slot + "_pw_k" [pointwiseOut, out, 1] and slot + "_pw_b".
              A static model has a single unused input "static_conditioning" [1, 2] here
              instead, fed by its hypernetwork, which just passes the conditioning on.
      n-1     the audio, "audio" [channels, ioChannels, L]; L is open and must be a multiple
              of the block multiple D = f0 * f1 * f2 * f3. The engine runs chunks of any
              multiple of 256 samples, 256 included, so a model it loads needs a D that
              divides 256 (every preset's default and both coverage structures have D = 256).
    Outputs: the new state of each slot (slot + "_s_out", same shapes as the state inputs),
    then the processed audio "audio_out" [channels, ioChannels, L].

    Hypernetwork: one input "conditioning" [1, 2] holding {mode, reduction}; one output per
    weight tensor, named and shaped like the effect network's weight input it feeds.

    Every model written here has passed the ONNX checker and strict shape inference.
    The model-format literals (op types, module and tensor names) are in gpu/ModelFormat.h. */
namespace Pellucida::modelgen
{
/** Activation after a convolution, with the codes the GPU model description uses. */
enum class Activation : int
{
    tanh = 0,   ///< tanh on every channel
    split = 1,  ///< tanh on the first floor(out / 2) channels, x / (1 + e^-x) on the rest
    none = 2    ///< identity
};

/** Layer slots in model order. */
enum Slot : int
{
    slotC1 = 0, slotC2, slotC3, slotC4, slotC5, slotOC, slotU5, slotUC5, slotU4, slotUC4,
    slotU3, slotUC3, slotU2, slotUC2, slotCount
};

struct LayerOptions
{
    int kernel = 3;                                 ///< taps, 1 or more
    Activation activation = Activation::tanh;       ///< after the (first) convolution
    bool separable = false;                         ///< depthwise + pointwise; UC slots only
    Activation pointwiseActivation = Activation::tanh;
};

struct ModelOptions
{
    int ioChannels = 1;                             ///< audio channels per stream: 1 or 2
    int baseChannels = 4;                           ///< J, 2 or more
    std::array<int, 4> downFactors { 4, 4, 4, 4 };  ///< f0..f3, each 2, 4 or 8; the decoder mirrors them
    std::array<LayerOptions, slotCount> layers {};  ///< per slot, in slot order
    bool withOutputLayer = true;                    ///< OC present
    bool staticWeights = false;                     ///< layer weights stored in the effect model
};

/** The serialized ONNX models of one pair. */
struct GeneratedPair
{
    std::vector<uint8_t> hyperModel;
    std::vector<uint8_t> effectModel;
};

/** Output equals input exactly (bit for bit, except that -0.0 comes out as +0.0), for any
    conditioning. The structure comes from `options`; C1 and UC2 are forced to plain layers
    without activation, and every weight is fixed. Throws std::invalid_argument for options
    that no valid model has. */
GeneratedPair makePassthroughPair (const ModelOptions& options = {});

/** Output equals input times gainModelGain (mode, reduction), computed as one float multiply
    per sample (so the result is exactly float (input * gain)). The structure comes from
    `options` as for the passthrough; the weights are always hypernetwork-driven. */
GeneratedPair makeGainPair (const ModelOptions& options = {});

/** The gain model's gain, computed in float exactly as its hypernetwork computes it:
    1 - reduction * (0.5 + 0.25 * mode). For reduction 0..1 it falls from 1 to 0.5 with
    mode 0 (compressor) and from 1 to 0.25 with mode 1 (limiter). */
float gainModelGain (float mode, float reduction);

/** Random weights drawn from `seed` (the same seed and options give the same bytes) on the
    structure of `options`. With hypernetwork-driven weights every weight depends on both
    mode and reduction. */
GeneratedPair makeRandomPair (const ModelOptions& options, uint32_t seed);

/** The pair of a trained network read from a weight file written by tools/train (see
    TrainedWeights.h). Throws std::runtime_error for a file that cannot be read or does not
    fit a valid structure. */
GeneratedPair makeTrainedPair (const std::string& weightFile);

struct TrainedWeights;

/** The pair of a trained network already read (see TrainedWeights.h). */
GeneratedPair makeTrainedPair (const TrainedWeights& trained);

/** The weight file name of a rate family in the weight folder, for example "48000.pcw". */
std::string trainedWeightFileName (int sampleRate);

/** Structures that together use every operation the format has: variant 0 has OC, factors
    2, 4, 8, 4, separable UC5 and UC3 and hypernetwork-driven weights; variant 1 has no OC,
    factors 8, 2, 4, 4, separable UC4 and UC2 and static weights. Both use all three
    activation kinds and kernels 1 to 4 (block multiple 256). Throws std::invalid_argument
    for any other variant. */
ModelOptions coverageOptions (int variant);

/** Checks serialized model bytes with the ONNX checker and strict shape inference. */
bool validateModel (const std::vector<uint8_t>& modelBytes, std::string& error);

/** One sample-rate family's resource file names. */
struct ResourceFamily
{
    int sampleRate;
    const char* hyperFile;
    const char* effectFile;
};

/** The four families in resource order: 44.1 kHz, 48 kHz, 88.2 kHz, 96 kHz. */
inline constexpr std::array<ResourceFamily, 4> resourceFamilies {{
    { 44100, "common1.rsc", "table.rsc" },
    { 48000, "common2.rsc", "style.rsc" },
    { 88200, "sec1.rsc", "paramAtt.rsc" },
    { 96000, "sec2.rsc", "paramRel.rsc" },
}};

/** Writes the eight enciphered resource files into `folder` (created when missing), pair i
    for family i. False with a reason in `error` when a file cannot be written. */
bool writeResourceSet (const std::string& folder, const std::array<GeneratedPair, 4>& pairs,
                       std::string& error);

/** The same pair for every family. */
bool writeResourceSet (const std::string& folder, const GeneratedPair& pair, std::string& error);

/** Writes the plain models as "<file base name>.onnx" (for example "common1.onnx" and
    "table.onnx") into `folder` (created when missing), for inspection and tests. */
bool writeOnnxFiles (const std::string& folder, const std::array<GeneratedPair, 4>& pairs,
                     std::string& error);
} // namespace Pellucida::modelgen
