/*
 * Reads a trained weight file into a layout and filled NetworkWeights, and moves trained weights
 * onto wider kernels. readTrainedWeights parses little-endian data in order: a four-byte magic
 * choosing version 1 or 2, the sample rate, the structure header (which must pass makeLayout), the
 * hidden features, the layer tensors and the fixed tensors. Tensor counts and sizes must match
 * what NetworkWeights allocates for that layout. A mismatch, a short read or a trailing byte
 * throws std::runtime_error naming the file. widenKernels copies every weight onto a layout whose
 * kernels are no smaller, padding each row with zero taps in front.
 */
#include "tools/modelgen/TrainedWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Pellucida::modelgen
{
namespace
{
/** IEEE 754 half precision to float. */
float halfToFloat (uint16_t h)
{
    // A subnormal is mantissa * 2^-24, and a normal is (1024 + mantissa) * 2^(exponent - 25). For
    // 0x3c00 the exponent is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.
    const int sign = (h >> 15) ? -1 : 1;
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    if (exponent == 0)
        return (float) sign * std::ldexp ((float) mantissa, -24);
    if (exponent == 31)
        return mantissa == 0 ? (float) sign * INFINITY : NAN;
    return (float) sign * std::ldexp ((float) (mantissa | 0x400), exponent - 25);
}

class Reader
{
public:
    explicit Reader (const std::string& p) : path (p)
    {
        std::ifstream in (path, std::ios::binary);
        if (! in)
            fail ("cannot be read");
        // Reads the whole file at once; later reads index this buffer.
        bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }

    [[noreturn]] void fail (const std::string& what) const
    {
        throw std::runtime_error ("trained weights " + path + ": " + what);
    }

    const uint8_t* take (size_t count)
    {
        // position never passes size(), so the remaining count cannot wrap. The returned pointer
        // lives as long as the Reader.
        if (bytes.size() - position < count)
            fail ("ends early");
        const auto* p = reinterpret_cast<const uint8_t*> (bytes.data()) + position;
        position += count;
        return p;
    }

    uint32_t u32()
    {
        const auto* p = take (4);
        return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
    }

    uint8_t u8() { return *take (1); }

    float f32()
    {
        const auto bits = u32();
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    float f16()
    {
        const auto* p = take (2);
        // Two bytes, low byte first.
        return halfToFloat (uint16_t (p[0] | p[1] << 8));
    }

    bool atEnd() const { return position == bytes.size(); }

private:
    std::string path;
    std::string bytes;
    size_t position = 0;
};

/** The structure part of the header, after the sample rate. Version 1 gives one kernel size
    to every slot; version 2 stores one per slot. */
ModelOptions readOptions (Reader& in, int version, int& hiddenCount)
{
    // The header cannot set ioChannels, OC, static weights or separable slots, so a trained
    // structure is always mono, has OC and uses plain hypernetwork-driven layers.
    ModelOptions options;
    options.ioChannels = 1;
    options.withOutputLayer = true;
    options.staticWeights = false;
    // Header order: baseChannels, hidden count, the shared kernel in version 1 only, four factors,
    // then one kernel byte per slot in version 2, then one activation byte per slot.
    options.baseChannels = (int) in.u32();
    hiddenCount = (int) in.u32();
    const auto sharedKernel = version == 1 ? (int) in.u32() : 0;
    for (auto& f : options.downFactors)
        f = (int) in.u32();
    for (auto& layer : options.layers)
        layer.kernel = version == 1 ? sharedKernel : (int) in.u8();
    for (auto& layer : options.layers)
        layer.activation = Activation (in.u8());
    // Bounds the hidden features before they size any buffer.
    if (hiddenCount < 0 || hiddenCount > 64)
        in.fail ("unexpected hidden feature count");
    return options;
}
} // namespace

TrainedWeights readTrainedWeights (const std::string& path)
{
    Reader in (path);
    const auto* magic = in.take (4);
    const int version = std::memcmp (magic, "PCW1", 4) == 0 ? 1 : std::memcmp (magic, "PCW2", 4) == 0 ? 2 : 0;
    if (version == 0)
        in.fail ("not a weight file");

    const auto rate = (int) in.u32();
    int hiddenCount = 0;
    const auto options = readOptions (in, version, hiddenCount);

    NetworkLayout layout;
    // Turns makeLayout's invalid_argument into the Reader's runtime_error with the file path, so
    // callers see only runtime_error.
    try
    {
        layout = makeLayout (options);
    }
    catch (const std::invalid_argument& e)
    {
        in.fail (e.what());
    }

    // The tensors are sized from the layout, and the file's counts are checked against them.
    TrainedWeights result { rate, layout, NetworkWeights (layout) };
    auto& weights = result.weights;

    // Hidden weights are stored as [count, 2], all before the biases.
    weights.hidden.weights.resize ((size_t) hiddenCount * 2);
    weights.hidden.biases.resize ((size_t) hiddenCount);
    for (auto& v : weights.hidden.weights)
        v = in.f32();
    for (auto& v : weights.hidden.biases)
        v = in.f32();

    if (in.u32() != weights.layers.size())
        in.fail ("layer tensor count does not fit the structure");
    for (auto& t : weights.layers)
    {
        const auto n = (size_t) in.u32();
        if (n != t.values.size())
            in.fail (t.name + " has " + std::to_string (n) + " values, the structure " + std::to_string (t.values.size()));
        // After its count n, a tensor stores values, mode, reduction and product terms as n halves
        // each, then n * hiddenCount halves of hidden terms. C1_k with J = 4, K = 3 and 8 hidden
        // features has n = 12, so 4 * 12 + 96 = 144 halves.
        for (auto* row : { &t.values, &t.modeTerm, &t.reductionTerm, &t.productTerm })
        {
            row->resize (n);
            for (auto& v : *row)
                v = in.f16();
        }
        t.hiddenTerms.resize (n * (size_t) hiddenCount);
        for (auto& v : t.hiddenTerms)
            v = in.f16();
    }

    if (in.u32() != weights.fixed.size())
        in.fail ("fixed tensor count does not fit the structure");
    // Fixed tensors are plain 32-bit floats without conditioning terms.
    for (auto& t : weights.fixed)
    {
        const auto n = (size_t) in.u32();
        if (n != t.values.size())
            in.fail (t.name + " has " + std::to_string (n) + " values, the structure " + std::to_string (t.values.size()));
        for (auto& v : t.values)
            v = in.f32();
    }

    if (! in.atEnd())
        in.fail ("has data after the last tensor");
    return result;
}

TrainedWeights widenKernels (const TrainedWeights& trained, const std::array<int, slotCount>& kernels)
{
    auto options = trained.layout.options;
    for (size_t slot = 0; slot < kernels.size(); ++slot)
    {
        // makeLayout can still reject a kernel above 64 and throw invalid_argument.
        if (kernels[slot] < options.layers[slot].kernel)
            throw std::invalid_argument ("widenKernels: slot " + std::to_string (slot) + " would lose taps");
        options.layers[slot].kernel = kernels[slot];
    }

    const auto layout = makeLayout (options);
    TrainedWeights result { trained.sampleRate, layout, NetworkWeights (layout) };
    // Hidden features and fixed tensors do not depend on kernels and are copied unchanged.
    result.weights.hidden = trained.weights.hidden;
    result.weights.fixed = trained.weights.fixed;

    // Only kernels change, so both layouts list the same tensors in the same order and index t
    // matches.
    for (size_t t = 0; t < result.weights.layers.size(); ++t)
    {
        auto& to = result.weights.layers[t];
        const auto& from = trained.weights.layers.at (t);
        const auto shape = to.shape;
        // Copies names, flags and terms, then restores the new shape. Biases and kernel-1
        // pointwise weights keep their size.
        to = from;
        to.shape = shape;
        if (to.isBias || to.pointwise || shape == from.shape)
            continue;

        // [out, in / group, K]: each row of K taps moves to the end of a row of K' taps.
        const auto oldTaps = (size_t) from.shape[2], newTaps = (size_t) shape[2];
        // A row is one (out, in / group) pair. Each K-tap row moves to the end of its K'-tap row,
        // so the newest tap stays last; K = 3 to 5 turns [a, b, c] into [0, 0, a, b, c].
        const auto rows = (size_t) (shape[0] * shape[1]);
        auto pad = [&] (const std::vector<float>& source, std::vector<float>& target)
        {
            const auto oldCount = rows * oldTaps;
            if (source.size() % oldCount != 0)
                throw std::logic_error ("widenKernels: " + from.name + " has a row of another size");
            // values and each term hold one plane, hiddenTerms one plane per hidden feature, and
            // an empty term gives zero planes and stays empty.
            const auto planes = source.size() / oldCount;
            target.assign (planes * rows * newTaps, 0.0f);
            for (size_t p = 0; p < planes; ++p)
                for (size_t r = 0; r < rows; ++r)
                    std::copy_n (source.begin() + (ptrdiff_t) ((p * rows + r) * oldTaps), oldTaps,
                                 target.begin() + (ptrdiff_t) ((p * rows + r) * newTaps + newTaps - oldTaps));
        };
        pad (from.values, to.values);
        pad (from.modeTerm, to.modeTerm);
        pad (from.reductionTerm, to.reductionTerm);
        pad (from.productTerm, to.productTerm);
        pad (from.hiddenTerms, to.hiddenTerms);
    }
    return result;
}
} // namespace Pellucida::modelgen
