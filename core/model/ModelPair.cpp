/*
 * Loads a rate family's model pair: each resource file is read and deciphered into bytes the pair
 * keeps, then built into a hypernetwork or effect-network session. loadModelPair gathers every
 * problem into one message and clears the pair on any failure, naming files through
 * describeModelPath. computeModelWeights fills the hypernetwork's weight tensors and
 * runModelOnSilence primes the effect network on zeros.
 */
#include "core/model/ModelPair.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/ResourceFile.h"
#include "core/model/SecureWipe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

namespace Pellucida
{
namespace
{
// fileIndex is the hypernetwork file's index in modelResourceFiles, with the effect file right
// after it; modelFamilyOf returns pointers into this table.
constexpr ModelFamily families[] = {
    { 0, "44.1 and 22.05 kHz" },
    { 2, "48 and 24 kHz" },
    { 4, "88.2 and 176.4 kHz" },
    { 6, "96 and 192 kHz" },
};

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    // No slash gives ".", and a path such as "/a" gives "/" rather than an empty folder.
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
}

bool folderMissing (const std::string& folder)
{
    struct stat info {};
    // Only these two errors count as missing; a folder that cannot be checked for another reason
    // is not blamed.
    return ::stat (folder.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

/** Reads and deciphers one file into `bytes`; what is wrong with it otherwise. */
std::string readModelFile (const std::string& path, std::vector<uint8_t>& bytes)
{
    char secret[secretBufferSize] = {};
    perFileSecret (resourceBaseName (path), secret);
    std::string failure;
    ResourceData data = readResourceFile (path, secret, &failure);
    // Wiped right after the read, before any return, whether the read succeeded or not.
    secureWipe (secret, sizeof (secret));
    if (data.data == nullptr || data.size <= 0)
    {
        const auto folder = folderOf (path);
        // A missing file inside a missing folder is reported as the folder, the one problem behind
        // both.
        if (failure == "is missing" && folderMissing (folder))
            return describeModelPath (folder) + " is missing (the folder of the model files)";
        return describeModelPath (path) + " " + failure;
    }
    bytes.assign (data.data.get(), data.data.get() + data.size);
    return {};
}

/** Builds one of the pair's models; what is wrong with its file otherwise. */
template <typename Model>
std::string buildModel (const std::string& path, const std::vector<uint8_t>& bytes, std::unique_ptr<Model>& model)
{
    try
    {
        model = std::make_unique<Model> (bytes.data(), bytes.size());
        return {};
    }
    catch (const std::bad_alloc&)
    {
        return describeModelPath (path) + " cannot be loaded: not enough memory";
    }
    catch (const std::exception& e)
    {
        return describeModelPath (path) + " is damaged: ONNX Runtime cannot read its model (" + e.what() + ")";
    }
}

void add (std::string& why, const std::string& problem)
{
    // Skips empty results and any problem already in the message, so the same problem is named
    // once.
    if (problem.empty() || why.find (problem) != std::string::npos)
        return;
    why += (why.empty() ? "" : "; ") + problem;
}
} // namespace

const ModelFamily* modelFamilyOf (int32_t rate) noexcept
{
    switch (rate)
    {
        case 44100: case 22050: return &families[0];
        case 48000: case 24000: return &families[1];
        case 88200: case 176400: return &families[2];
        case 96000: case 192000: return &families[3];
        default: return nullptr;
    }
}

bool loadModelPair (const std::string& hyperPath, const std::string& effectPath, ModelPair& pair, std::string& why) noexcept
{
    why.clear();
    try
    {
        pair = ModelPair();
        // Every problem is named at once: both files, and the runtime.
        add (why, readModelFile (hyperPath, pair.hyperBytes));
        add (why, readModelFile (effectPath, pair.effectBytes));
        if (OnnxRuntimeLibrary::api() == nullptr)
        {
            auto reason = OnnxRuntimeLibrary::failureReason();
            const std::string said = "cannot load ONNX Runtime: ";
            // Strips that leading phrase, which the wrapper below would otherwise say twice.
            if (reason.starts_with (said))
                reason.erase (0, said.size());
            add (why, "ONNX Runtime cannot be loaded (" + reason + ")");
        }
        // Sessions are built only when both files were read and the runtime is there.
        if (why.empty())
        {
            add (why, buildModel (hyperPath, pair.hyperBytes, pair.hyper));
            add (why, buildModel (effectPath, pair.effectBytes, pair.audio));
        }
    }
    catch (const std::bad_alloc&)
    {
        why = "not enough memory to load them";
    }
    if (why.empty())
        return true;
    // Any failure resets the pair, so no half-built models or read bytes are left.
    pair = ModelPair();
    return false;
}

void computeModelWeights (OrtHyperModel& hyper, float mode, float reduction)
{
    const float input[2] = { mode, reduction };
    std::vector<const float*> inputs (hyper.getNumInputs(), input);
    const auto outputs = hyper.run (inputs);
    auto& weights = hyper.getWeightTensors();
    // Skips empty outputs and copies at most each tensor's size, leaving the rest of that tensor
    // unchanged.
    for (size_t i = 0; i < outputs.size() && i < weights.size(); ++i)
        if (outputs[i].elementCount > 0)
            std::copy_n (outputs[i].data, std::min<int64_t> (outputs[i].elementCount, (int64_t) weights[i].size()),
                         weights[i].begin());
}

void runModelOnSilence (OrtAudioModel& audio, const std::vector<std::vector<float>>& weights, int32_t streams,
                        int32_t length, int runs)
{
    const std::vector<float> zeros (static_cast<size_t> (streams) * static_cast<size_t> (length), 0.0f);
    for (int i = 0; i < runs; ++i)
        audio.run (zeros, weights, length);
}

std::string modelRunFailure (const std::exception& error)
{
    return std::string ("ONNX Runtime cannot run them (") + error.what() + ")";
}

std::string describeModelPath (const std::string& path)
{
    std::string head = path, tail;
    // Walks up until a prefix resolves: for /a/b/c.rsc with only /a existing, tail becomes b/c.rsc
    // and the result is the resolved /a followed by /b/c.rsc.
    while (! head.empty())
    {
        if (char* resolved = ::realpath (head.c_str(), nullptr))
        {
            std::string result (resolved);
            std::free (resolved);
            if (tail.empty())
                return result;
            // Avoids a double slash when the existing part is the root.
            return (result == "/" ? std::string() : result) + "/" + tail;
        }
        const auto slash = head.find_last_of ('/');
        if (slash == std::string::npos || head == "/")
            break;
        tail = head.substr (slash + 1) + (tail.empty() ? std::string() : "/" + tail);
        head = slash == 0 ? std::string ("/") : head.substr (0, slash);
    }
    // When no prefix resolves, the path is returned as written.
    return path;
}
} // namespace Pellucida
