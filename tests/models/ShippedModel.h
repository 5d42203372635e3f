#pragma once

#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/model/ResourceFile.h"

#include <memory>
#include <string>
#include <vector>

namespace Pellucida::models
{
/** One rate family's model pair as the bundle ships it: read and deciphered from the
    resource files, run on ONNX Runtime's CPU provider as the engine runs it (the
    hypernetwork's outputs drive the effect network, chunk by chunk, with its state carried
    from chunk to chunk). ONNX Runtime must be loaded first. */
class ShippedModel
{
public:
    /** The family of `sampleRate` (44100, 48000, 88200 or 96000) from `resourceFolder`.
        Throws std::runtime_error when a file cannot be read. */
    ShippedModel (const std::string& resourceFolder, int sampleRate);

    /** Runs the hypernetwork on {mode, reduction} and takes its outputs as the weights. */
    void condition (float mode, float reduction);

    /** Processes a mono signal from a zero state in chunks of `chunk` samples (the end padded
        with zeros to a whole chunk); returns as many samples as it was given. */
    std::vector<float> process (const std::vector<float>& input, int chunk = 1024);

    /** The deciphered effect network, as the GPU engine is given it. */
    const ResourceData& effectModel() const { return effectBytes; }

    /** The current weight tensors laid end to end, in the hypernetwork's output order. */
    std::vector<float> concatenatedWeights() const;

private:
    ResourceData hyperBytes, effectBytes;
    std::unique_ptr<OrtHyperModel> hyper;
    std::unique_ptr<OrtAudioModel> audio;
};

/** The resource folder of the bundle this build made. */
std::string bundleResourceFolder();

/** The four native rate families. */
inline const std::vector<int> familyRates { 44100, 48000, 88200, 96000 };
} // namespace Pellucida::models
