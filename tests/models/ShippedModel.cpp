/*
 * Loads one rate family's hypernetwork and effect network from the bundle's resource files and
 * runs them on ONNX Runtime. The constructor chooses the file names by rate, reads both files,
 * builds the two models over the bytes read, and conditions them at mode 0 and Reduction 0.
 * condition writes the hypernetwork's outputs into its weight tensors, which process and
 * concatenatedWeights then read. The bytes read stay members for the object's life, and
 * effectModel hands out the effect network's copy.
 */
#include "ShippedModel.h"

#include "core/model/SecureWipe.h"

#include <algorithm>
#include <stdexcept>

namespace Pellucida::models
{
namespace
{
struct FamilyFiles
{
    int rate;
    const char* hyper;
    const char* effect;
};

constexpr FamilyFiles families[] {
    { 44100, "common1", "table" },
    { 48000, "common2", "style" },
    { 88200, "sec1", "paramAtt" },
    { 96000, "sec2", "paramRel" },
};

ResourceData readModel (const std::string& folder, const std::string& baseName)
{
    // Zero-initialised and filled from the file's base name, then wiped after the read whether the
    // read succeeded or not.
    char secret[secretBufferSize] {};
    perFileSecret (baseName, secret);
    auto data = readResourceFile (folder + "/" + baseName + ".rsc", secret);
    secureWipe (secret, sizeof (secret));
    // A null buffer means the read failed; the error names the full path.
    if (data.data == nullptr)
        throw std::runtime_error ("cannot read " + folder + "/" + baseName + ".rsc");
    return data;
}
} // namespace

std::string bundleResourceFolder()
{
    return PELLUCIDA_MODELS_BUNDLE "/Contents/Resources";
}

ShippedModel::ShippedModel (const std::string& resourceFolder, int sampleRate)
{
    // Only these four exact rates match: 48000 selects "common2" and "style", while 22050 throws.
    const auto family = std::find_if (std::begin (families), std::end (families), [&] (const auto& f) { return f.rate == sampleRate; });
    if (family == std::end (families))
        throw std::runtime_error ("no model family for " + std::to_string (sampleRate) + " Hz");

    hyperBytes = readModel (resourceFolder, family->hyper);
    effectBytes = readModel (resourceFolder, family->effect);
    hyper = std::make_unique<OrtHyperModel> (hyperBytes.data.get(), (std::size_t) hyperBytes.size);
    audio = std::make_unique<OrtAudioModel> (effectBytes.data.get(), (std::size_t) effectBytes.size);
    // Conditioning here lets process run straight after construction, at Reduction 0.
    condition (0.0f, 0.0f);
}

void ShippedModel::condition (float mode, float reduction)
{
    const float conditioning[2] = { mode, reduction };
    const float* inputs[] = { conditioning };
    const auto outputs = hyper->run (inputs);
    auto& weights = hyper->getWeightTensors();
    // Output i is taken as weight tensor i, so the outputs' count and order must match the
    // tensors; exactly each tensor's size is copied.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
}

std::vector<float> ShippedModel::concatenatedWeights() const
{
    std::vector<float> all;
    for (const auto& tensor : hyper->getWeightTensors())
        all.insert (all.end(), tensor.begin(), tensor.end());
    return all;
}

std::vector<float> ShippedModel::process (const std::vector<float>& input, int chunk)
{
    // Every call starts from a zero state, which the model then carries from chunk to chunk within
    // the call.
    audio->resetState();
    // Ceiling division: 1000 samples in chunks of 256 make 4 chunks, padded with zeros to 1024
    // samples.
    const auto chunks = (input.size() + (size_t) chunk - 1) / (size_t) chunk;
    std::vector<float> padded (input);
    padded.resize (chunks * (size_t) chunk, 0.0f);

    std::vector<float> output (padded.size());
    for (size_t c = 0; c < chunks; ++c)
    {
        const auto offset = c * (size_t) chunk;
        const auto result = audio->run ({ padded.data() + offset, (size_t) chunk }, hyper->getWeightTensors(), chunk);
        std::copy (result.begin(), result.end(), output.begin() + (std::ptrdiff_t) offset);
    }
    // Drops the output of the padding, so the result is as long as the input.
    output.resize (input.size());
    return output;
}
} // namespace Pellucida::models
