#pragma once

#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Pellucida
{
/** The eight model resource files, each rate family's hypernetwork file followed by its effect
    network file, in the order of the engine's resource paths. */
inline constexpr const char* modelResourceFiles[8] = { "common1.rsc", "table.rsc", "common2.rsc", "style.rsc",
                                                        "sec1.rsc",    "paramAtt.rsc", "sec2.rsc", "paramRel.rsc" };

/** The rate family of a host rate: where its pair lies in modelResourceFiles (the hypernetwork
    file at `fileIndex`, the effect network's after it), and the host rates it serves, in words. */
struct ModelFamily
{
    int fileIndex;
    const char* rates; // "48 and 24 kHz"
};

/** The family of a host rate (44100, 22050, 48000, 24000, 88200, 176400, 96000 or 192000); null
    for any other rate, which has no models. */
const ModelFamily* modelFamilyOf (int32_t rate) noexcept;

/** A rate family's pair read from its resource files and built on ONNX Runtime. The models run
    on the bytes held here (declared first, so they are released last). */
struct ModelPair
{
    std::vector<uint8_t> hyperBytes;
    std::vector<uint8_t> effectBytes;
    std::unique_ptr<OrtHyperModel> hyper;
    std::unique_ptr<OrtAudioModel> audio;
};

/** Reads and deciphers the two resource files and builds their sessions on ONNX Runtime (which
    must be loaded already), as the engine loads a pair. False when that fails, with `why` saying
    what is wrong with each file and with the runtime, every file named by the path the system
    resolves it to: "/x/Contents/Resources/style.rsc is missing", "/x/Contents/Resources is
    missing (the folder of the model files)", "/x/Contents/Resources/style.rsc is damaged: ONNX
    Runtime cannot read its model (...)", "ONNX Runtime cannot be loaded (...)"; several are
    joined with "; ". Never throws. */
bool loadModelPair (const std::string& hyperPath, const std::string& effectPath, ModelPair& pair, std::string& why) noexcept;

/** Runs the hypernetwork for {mode, reduction} and copies its outputs into its weight tensors.
    Raises Ort::Exception. */
void computeModelWeights (OrtHyperModel& hyper, float mode, float reduction);

/** Runs the effect network `runs` times on `streams` x `length` samples of silence with
    `weights`: its state settles and the runtime plans that chunk length. Raises Ort::Exception
    (for one, when the weights do not fit the network). */
void runModelOnSilence (OrtAudioModel& audio, const std::vector<std::vector<float>>& weights, int32_t streams,
                        int32_t length, int runs);

/** What to say when a loaded pair cannot compute its weights or run: "ONNX Runtime cannot run
    them (...)". */
std::string modelRunFailure (const std::exception& error);

/** A path as the file system resolves it, for messages: its longest leading part that exists,
    with links and ".." resolved as the kernel resolves them, followed by the rest as written. */
std::string describeModelPath (const std::string& path);
} // namespace Pellucida
