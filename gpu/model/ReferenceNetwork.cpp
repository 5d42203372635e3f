/*
 * Computes the network's output on the CPU in double precision, one stream at a time. prepare
 * checks a ModelDesc and its fixed tensors, works out where each convolution's weight and bias
 * start in a flat weight array, and sizes every scratch buffer for the largest chunk; process
 * refuses to run until prepare has succeeded. process sends each stream through processStream.
 * That path runs five encoder layers with down-sampling between them, an optional layer on C5's
 * last channels, four decoder levels of up-sampling, gating and fusion, and a final projection.
 * Each layer carries its last kernel - 1 input frames from one chunk to the next through the state
 * arrays.
 */
#include "gpu/model/ReferenceNetwork.h"

#include "gpu/model/OnnxReader.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Pellucida::gpu
{
namespace
{
// Slot numbers in the order the description's layers are held; the decoder slots alternate
// up-sampling and fusion from level 5 down.
enum Slot : int { C1 = 0, C2, C3, C4, C5, OC, U5, UC5, U4, UC4, U3, UC3, U2, UC2 };

/** How a layer reads one of its sources. */
enum class ReadMode { direct, nearest, weighted };

// The only resampling factors accepted; each is a power of two, which the shift arithmetic relies
// on.
bool isFactor (int32_t f) { return f == 2 || f == 4 || f == 8; }
} // namespace

// Below 0.25 this uses the odd Taylor series of tanh up to x^11 with float32-rounded coefficients,
// and above 10 it returns ±1. In between it computes (1 - e) / (1 + e) with e = exp(-2|x|): x = 1
// gives e ≈ 0.1353 and 0.8647 / 1.1353 ≈ 0.7616.
double vulkanTanh (double x) noexcept
{
    // The float32 values nearest to -1/3, 2/15, -17/315, 62/2835 and -1382/155925.
    constexpr double c1 = double (float (-1.0 / 3.0));
    constexpr double c2 = double (float (2.0 / 15.0));
    constexpr double c3 = double (float (-17.0 / 315.0));
    constexpr double c4 = double (float (62.0 / 2835.0));
    constexpr double c5 = double (float (-1382.0 / 155925.0));

    const double magnitude = std::abs (x);
    if (magnitude < 0.25)
    {
        const double x2 = x * x;
        return x * (1.0 + x2 * (c1 + x2 * (c2 + x2 * (c3 + x2 * (c4 + x2 * c5)))));
    }
    const double sign = x < 0.0 ? -1.0 : 1.0;
    if (magnitude > 10.0)
        return sign;
    const double e = std::exp (-2.0 * magnitude);
    return sign * (1.0 - e) / (1.0 + e);
}

/** One source of a layer's input. A layer reads [A from channelOffset on, B]. */
struct ReferenceNetwork::Source
{
    // Channel-major samples, with channel c at frame t stored at c * frames + t.
    const double* data = nullptr;
    /** Channels taken from the source, counted from its first channel. */
    int64_t channels = 0;
    /** Frames of the source, at its own rate. */
    int64_t frames = 0;
    ReadMode mode = ReadMode::direct;
    // log2 of the up-sampling factor, used by nearest and weighted reads.
    int shift = 0;
    /** Weighted up-sampling: channel x 2^shift weights, one per phase. */
    const float* upWeights = nullptr;
    // The first channel of A that the layer reads; the layer takes A's channels from here up to
    // `channels`, then continues with B's.
    int64_t channelOffset = 0;

    // Returns the value at `frame` in the layer's own rate. Nearest repeats each source frame
    // 2^shift times, so with shift 2 frames 4..7 read source frame 1. Weighted also scales by a
    // per-channel, per-phase weight, so with shift 3 frame 13 reads source frame 1 at phase 5.
    double read (int64_t channel, int64_t frame) const noexcept
    {
        switch (mode)
        {
            case ReadMode::direct: return data[channel * frames + frame];
            case ReadMode::nearest: return data[channel * frames + (frame >> shift)];
            case ReadMode::weighted:
            default:
            {
                const int64_t phases = int64_t (1) << shift;
                return data[channel * frames + (frame >> shift)] * double (upWeights[channel * phases + (frame & (phases - 1))]);
            }
        }
    }
};

bool ReferenceNetwork::prepare (const ModelDesc& d, const FixedTensors& f, int32_t frames, ReferenceOptions o,
                                std::string* error)
{
    // Cleared first, so that after a failed call process refuses until a later prepare succeeds.
    prepared = false;
    auto fail = [error] (const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };

    if (d.ioChannels != 1 && d.ioChannels != 2)
        return fail ("ioChannels must be 1 or 2");
    // The widest layer, C5, has 16J channels, so J at most maxLayerDimension / 16 keeps it within
    // the dimension limit.
    if (d.baseChannels < 1 || d.baseChannels > maxLayerDimension / 16)
        return fail ("base channels out of range");
    const auto& rf = d.resampleFactors;
    for (int i = 0; i < 4; ++i)
        if (! isFactor (rf[(size_t) i]))
            return fail ("down-sampling factors must be 2, 4 or 8");
    if (rf[4] != rf[3] || rf[5] != rf[2] || rf[6] != rf[1] || rf[7] != rf[0])
        return fail ("up-sampling factors must mirror the down-sampling factors");
    // The largest chunk must also divide by the model's block multiple, and process checks every
    // chunk the same way.
    if (frames < 1 || frames % d.blockMultiple() != 0)
        return fail ("the largest chunk must be a positive multiple of the block multiple");

    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        const auto& layer = d.layers[(size_t) slot];
        if (! layer.present)
        {
            if (slot == OC)
                continue;
            return fail ("slot " + std::to_string (slot) + " missing");
        }
        const auto expected = d.topologyChannels (slot);
        if (layer.inChannels != expected[0] || layer.effectiveOutChannels() != expected[1])
            return fail ("slot " + std::to_string (slot) + " has channel counts outside the topology");
        if (layer.kernel < 1 || layer.kernel > maxLayerKernel)
            return fail ("slot " + std::to_string (slot) + " has a kernel out of range");
        const bool separable = layer.pointwiseOut > 0;
        // A separable slot must be depthwise, with its group equal to its in and out channels; a
        // plain slot must be ungrouped.
        if (separable ? (layer.group != layer.inChannels || layer.outChannels != layer.inChannels) : layer.group != 1)
            return fail ("slot " + std::to_string (slot) + " has groups other than a plain or depthwise convolution");
    }

    // Exactly one weight and one bias per convolution, of the convolution's size.
    std::array<std::array<Convolution, 2>, ModelDesc::slotCount> found {};
    // Offsets are assigned in tensor list order, each tensor starting where the one before it
    // ended.
    int64_t offset = 0;
    for (const auto& t : d.tensors)
    {
        if (t.slot < 0 || t.slot >= ModelDesc::slotCount || t.pointwise > 1 || t.isBias > 1 || t.floatCount < 0)
            return fail ("tensor list entry out of range");
        const auto& layer = d.layers[(size_t) t.slot];
        if (! layer.present || (t.pointwise == 1 && layer.pointwiseOut <= 0))
            return fail ("tensor list entry for a convolution the model does not have");

        const int64_t out = t.pointwise ? layer.pointwiseOut : layer.outChannels;
        // A bias holds out values. A pointwise weight holds out x the first convolution's outputs,
        // and a first weight holds out x in/group x kernel. A depthwise slot of 32 channels with
        // kernel 3 takes 96 + 32 floats, and a pointwise stage to 64 then takes 2048 + 64.
        const int64_t expected = t.isBias ? out
                               : t.pointwise ? out * layer.outChannels
                                             : out * (layer.inChannels / layer.group) * layer.kernel;
        if (t.floatCount != expected)
            return fail ("tensor list entry of the wrong size");

        auto& conv = found[(size_t) t.slot][t.pointwise];
        auto& where = t.isBias ? conv.biasOffset : conv.weightOffset;
        // An offset already at zero or above means this tensor was seen before.
        if (where >= 0)
            return fail ("tensor list holds a convolution's tensor twice");
        where = offset;
        offset += t.floatCount;
    }
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        const auto& layer = d.layers[(size_t) slot];
        // A plain slot needs one convolution, a separable slot two, and an absent slot none.
        for (int pw = 0; pw < (layer.present ? (layer.pointwiseOut > 0 ? 2 : 1) : 0); ++pw)
            if (found[(size_t) slot][(size_t) pw].weightOffset < 0 || found[(size_t) slot][(size_t) pw].biasOffset < 0)
                return fail ("tensor list lacks a weight or bias of slot " + std::to_string (slot));
    }
    // The weights of a stored model must fill the tensor list exactly.
    if (d.isStatic && (int64_t) d.staticWeights.size() != offset)
        return fail ("static weights do not fill the tensor list");

    for (int i = 0; i < format::fixedTensorCount; ++i)
        if ((int64_t) f.values[(size_t) i].size() != fixedTensorFloatCount (d, i))
            return fail ("fixed tensor " + std::to_string (i) + " has the wrong size");

    // The checked values are copied only after every check has passed.
    desc = d;
    fixed = f;
    options = o;
    maxFrames = frames;
    weightCount = offset;
    stateCount = d.stateFloatsPerStream();
    convolutions = found;

    const int64_t j = d.baseChannels, t0 = frames;
    // Gives the frames at each level: factors 2, 4, 2, 4 with 256 frames give 256, 128, 32, 16 and
    // 4.
    const int64_t t1 = t0 / rf[0], t2 = t1 / rf[1], t3 = t2 / rf[2], t4 = t3 / rf[3];
    auto size = [] (std::vector<double>& v, int64_t channels, int64_t n) { v.assign ((size_t) (channels * n), 0.0); };

    // Each activation buffer is channel-major for its level at the largest chunk. A shorter chunk
    // uses the start of each buffer, with the same layout at its own length.
    size (c1, j, t0); size (d1, j, t1); size (c2, 2 * j, t1); size (p1, 2 * j, t2); size (c3, 4 * j, t2);
    size (d2, 4 * j, t3); size (c4, 8 * j, t3); size (p2, 8 * j, t4); size (c5, 16 * j, t4); size (oc, j, t4);
    size (u5, 8 * j, t3); size (g5, 8 * j, t3); size (uc5, 8 * j, t3);
    size (u4, 4 * j, t2); size (g4, 4 * j, t2); size (uc4, 4 * j, t2);
    size (u3, 2 * j, t1); size (g3, 2 * j, t1); size (uc3, 2 * j, t1);
    size (u2, j, t0); size (g2, j, t0); size (uc2, j, t0);
    size (oldState, 1, stateCount);

    // padded holds one layer's input together with its history, and its size is the largest such
    // need over all slots. depthwise holds a separable slot's first-stage output.
    int64_t paddedSize = 0, depthwiseSize = 0;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        const auto& layer = desc.layers[(size_t) slot];
        if (! layer.present)
            continue;
        const auto n = t0 / desc.frameDivisor (slot);
        paddedSize = std::max (paddedSize, int64_t (layer.inChannels) * (layer.kernel - 1 + n));
        if (layer.pointwiseOut > 0)
            depthwiseSize = std::max (depthwiseSize, int64_t (layer.outChannels) * n);
    }
    size (padded, 1, paddedSize);
    size (depthwise, 1, depthwiseSize);
    // psi holds one gate value per frame, and no gate runs at more than t0 frames.
    size (psi, 1, t0);
    size (audio, d.ioChannels, t0);

    prepared = true;
    return true;
}

double ReferenceNetwork::activate (int kind, int64_t channel, int64_t channels, double value) const noexcept
{
    // Kind 0 applies tanh to every channel. Kind 1 applies tanh to the first half and x·sigmoid(x)
    // to the rest, so with 8 channels 0..3 get tanh and 4..7 the other. Any other kind passes the
    // value through.
    const bool useTanh = kind == 0 || (kind == 1 && channel < channels / 2);
    if (useTanh)
        return options.vulkanTanh ? vulkanTanh (value) : std::tanh (value);
    if (kind == 1)
        return value / (1.0 + std::exp (-value));
    return value;
}

void ReferenceNetwork::runLayer (int slot, const Source& a, const Source& b, int64_t frames, const float* weights,
                                 std::vector<double>& output, float* stateOut)
{
    const auto& layer = desc.layers[(size_t) slot];
    // Each padded row has width history + frames, with history = k - 1 frames from the previous
    // chunk placed before the chunk.
    const int64_t in = layer.inChannels, k = layer.kernel, history = k - 1, width = history + frames;
    const int64_t stateBase = desc.stateOffset (slot);

    // The layer's input with the frames before the chunk in front: [state | resolved input].
    const int64_t fromA = a.channels - a.channelOffset;
    // fromA is the number of channels taken from A. For OC, A has 16J channels with offset 15J, so
    // fromA is J and channels 15J..16J-1 are read.
    for (int64_t c = 0; c < in; ++c)
    {
        double* row = padded.data() + c * width;
        // A slot's state holds, for each input channel, history floats starting at the slot's
        // state offset. With kernel 5 and a 2-frame chunk, the new state below is old frames 2 and
        // 3 followed by the two new frames.
        for (int64_t j = 0; j < history; ++j)
            row[j] = oldState[(size_t) (stateBase + c * history + j)];
        if (c < fromA)
            for (int64_t t = 0; t < frames; ++t)
                row[history + t] = a.read (a.channelOffset + c, t);
        else
            for (int64_t t = 0; t < frames; ++t)
                row[history + t] = b.read (c - fromA, t);
    }

    // The next state: the last kernel - 1 columns, which reach into the old state when the
    // chunk is shorter than that at this level.
    for (int64_t c = 0; c < in; ++c)
        for (int64_t j = 0; j < history; ++j)
            stateOut[stateBase + c * history + j] = float (padded[(size_t) (c * width + frames + j)]);

    // The slot's first convolution, whose offsets into the stream's weight array were set by
    // prepare.
    const auto& first = convolutions[(size_t) slot][0];
    const float* w = weights + first.weightOffset;
    const float* bias = weights + first.biasOffset;
    const int64_t out = layer.outChannels, group = layer.group;
    const int64_t inPerGroup = in / group, outPerGroup = out / group;
    const bool separable = layer.pointwiseOut > 0;
    // A separable slot writes its first stage to depthwise, which the pointwise stage then reads.
    double* target = separable ? depthwise.data() : output.data();

    // A causal convolution: output frame t reads padded columns t..t+k-1, which are input frames
    // t-k+1..t. Weights are laid out [out][in/group][k], and output channel o reads its group's
    // inputs starting at (o / outPerGroup) x inPerGroup.
    for (int64_t o = 0; o < out; ++o)
    {
        const int64_t firstIn = (o / outPerGroup) * inPerGroup;
        for (int64_t t = 0; t < frames; ++t)
        {
            double acc = bias[o];
            for (int64_t ci = 0; ci < inPerGroup; ++ci)
            {
                const float* wr = w + (o * inPerGroup + ci) * k;
                const double* xr = padded.data() + (firstIn + ci) * width + t;
                for (int64_t tap = 0; tap < k; ++tap)
                    acc += double (wr[tap]) * xr[tap];
            }
            target[o * frames + t] = activate (layer.activation, o, out, acc);
        }
    }

    if (! separable)
        return;

    const auto& second = convolutions[(size_t) slot][1];
    const float* wp = weights + second.weightOffset;
    const float* bp = weights + second.biasOffset;
    const int64_t pointwiseOut = layer.pointwiseOut;
    // The pointwise stage is a 1x1 ungrouped convolution with weights [pointwiseOut][out]. It has
    // no history and applies its own activation.
    for (int64_t o = 0; o < pointwiseOut; ++o)
        for (int64_t t = 0; t < frames; ++t)
        {
            double acc = bp[o];
            for (int64_t c = 0; c < out; ++c)
                acc += double (wp[o * out + c]) * depthwise[(size_t) (c * frames + t)];
            output[(size_t) (o * frames + t)] = activate (layer.pointwiseActivation, o, pointwiseOut, acc);
        }
}

void ReferenceNetwork::runGate (int level, const std::vector<double>& g, const std::vector<double>& x, int64_t frames,
                                std::vector<double>& output)
{
    // The gate is 8J wide at level 0 and halves at each level down to J at level 3, with half as
    // many hidden units as channels.
    const int64_t c = (8 * int64_t (desc.baseChannels)) >> level, h = c / 2;
    // Fixed tensors 0..3 are resampling weights, and each gate level's tensors follow them as a
    // block of gateTensorCount.
    const auto base = (size_t) (4 + level * format::gateTensorCount);
    const auto& w1 = fixed.values[base + format::gateW1];
    const auto& b1 = fixed.values[base + format::gateB1];
    const auto& w2 = fixed.values[base + format::gateW2];
    const auto& b2 = fixed.values[base + format::gateB2];
    const auto& w3 = fixed.values[base + format::gateW3];
    const double b3 = fixed.values[base + format::gateB3][0];

    // For each frame, psi = b3 + the sum over hidden units of w3 x leaky(b1 + b2 + W1·g + W2·x),
    // where leaky has slope 0.1 below zero.
    for (int64_t t = 0; t < frames; ++t)
        psi[(size_t) t] = b3;
    for (int64_t u = 0; u < h; ++u)
        for (int64_t t = 0; t < frames; ++t)
        {
            double a = double (b1[(size_t) u]) + double (b2[(size_t) u]);
            for (int64_t ch = 0; ch < c; ++ch)
                a += double (w1[(size_t) (u * c + ch)]) * g[(size_t) (ch * frames + t)]
                   + double (w2[(size_t) (u * c + ch)]) * x[(size_t) (ch * frames + t)];
            const double r = a > 0.0 ? a : 0.1 * a;
            psi[(size_t) t] += double (w3[(size_t) u]) * r;
        }
    // Each channel of x is scaled by sigmoid(psi) at its frame, a factor between 0 and 1.
    for (int64_t ch = 0; ch < c; ++ch)
        for (int64_t t = 0; t < frames; ++t)
            output[(size_t) (ch * frames + t)] = x[(size_t) (ch * frames + t)] / (1.0 + std::exp (-psi[(size_t) t]));
}

void ReferenceNetwork::processStream (const float* weights, const float* input, float* output, const float* stateIn,
                                      float* stateOut, int64_t frames)
{
    // The old state is copied first, so that the new one may overwrite the caller's buffer.
    for (int64_t i = 0; i < stateCount; ++i)
        oldState[(size_t) i] = stateIn[i];

    const auto& f = desc.resampleFactors;
    const int64_t j = desc.baseChannels, io = desc.ioChannels;
    const int64_t t0 = frames, t1 = t0 / f[0], t2 = t1 / f[1], t3 = t2 / f[2], t4 = t3 / f[3];
    // Factors are 2, 4 or 8, so the count of trailing zeros is the shift: 8 gives 3.
    auto log2 = [] (int32_t factor) { return std::countr_zero ((uint32_t) factor); };
    auto direct = [] (const std::vector<double>& v, int64_t channels, int64_t n) {
        return Source { v.data(), channels, n, ReadMode::direct, 0, nullptr, 0 };
    };
    // Passed as B to layers that have a single source.
    const Source none;

    // Learned down-sampling: each output frame is a per-channel weighted sum of `factor`
    // consecutive input frames, with weights w[c x factor + p] and no bias.
    auto learnedDown = [] (const std::vector<double>& x, int64_t channels, int64_t n, int32_t factor,
                           const std::vector<float>& w, std::vector<double>& y) {
        for (int64_t c = 0; c < channels; ++c)
            for (int64_t t = 0; t < n / factor; ++t)
            {
                double acc = 0.0;
                for (int64_t p = 0; p < factor; ++p)
                    acc += double (w[(size_t) (c * factor + p)]) * x[(size_t) (c * n + t * factor + p)];
                y[(size_t) (c * (n / factor) + t)] = acc;
            }
    };
    // Average pooling over `factor` consecutive frames, so factor 4 averages frames 4t..4t+3.
    auto averagePool = [] (const std::vector<double>& x, int64_t channels, int64_t n, int32_t factor, std::vector<double>& y) {
        for (int64_t c = 0; c < channels; ++c)
            for (int64_t t = 0; t < n / factor; ++t)
            {
                double acc = 0.0;
                for (int64_t p = 0; p < factor; ++p)
                    acc += x[(size_t) (c * n + t * factor + p)];
                y[(size_t) (c * (n / factor) + t)] = acc * (1.0 / double (factor));
            }
    };

    // The input is copied to doubles in the channel-major order the first layer reads.
    for (int64_t i = 0; i < io * t0; ++i)
        audio[(size_t) i] = input[i];

    runLayer (C1, direct (audio, io, t0), none, t0, weights, c1, stateOut);
    // The encoder runs C1 at t0, learned down-sampling with fixed tensor 0, C2, average pooling,
    // C3, learned down-sampling with fixed tensor 1, C4, pooling, and C5 at t4. Each step feeds
    // the next.
    learnedDown (c1, j, t0, f[0], fixed.values[0], d1);
    runLayer (C2, direct (d1, j, t1), none, t1, weights, c2, stateOut);
    averagePool (c2, 2 * j, t1, f[1], p1);
    runLayer (C3, direct (p1, 2 * j, t2), none, t2, weights, c3, stateOut);
    learnedDown (c3, 4 * j, t2, f[2], fixed.values[1], d2);
    runLayer (C4, direct (d2, 4 * j, t3), none, t3, weights, c4, stateOut);
    averagePool (c4, 8 * j, t3, f[3], p2);
    runLayer (C5, direct (p2, 8 * j, t4), none, t4, weights, c5, stateOut);

    const int shift4 = log2 (f[4]);
    // When OC is present, it runs on C5's last J channels only.
    if (desc.layers[OC].present)
    {
        auto last = direct (c5, 16 * j, t4);
        last.channelOffset = 15 * j;
        runLayer (OC, last, none, t4, weights, oc, stateOut);
        // U5 reads C5's first 15J channels, then OC's output in place of C5's last J.
        runLayer (U5, Source { c5.data(), 15 * j, t4, ReadMode::nearest, shift4, nullptr, 0 },
                  Source { oc.data(), j, t4, ReadMode::nearest, shift4, nullptr, 0 }, t3, weights, u5, stateOut);
    }
    else
    {
        runLayer (U5, Source { c5.data(), 16 * j, t4, ReadMode::nearest, shift4, nullptr, 0 }, none, t3, weights, u5, stateOut);
    }

    // Each decoder level gates the same-rate encoder output by the up-sampled path, then fuses
    // [gated skip, up-sampled] in that channel order.
    runGate (0, u5, c4, t3, g5);
    runLayer (UC5, direct (g5, 8 * j, t3), direct (u5, 8 * j, t3), t3, weights, uc5, stateOut);
    // U4 and U2 up-sample with learned per-phase weights from fixed tensors 2 and 3, while U5 and
    // U3 repeat frames.
    runLayer (U4, Source { uc5.data(), 8 * j, t3, ReadMode::weighted, log2 (f[5]), fixed.values[2].data(), 0 }, none, t2,
              weights, u4, stateOut);
    runGate (1, u4, c3, t2, g4);
    runLayer (UC4, direct (g4, 4 * j, t2), direct (u4, 4 * j, t2), t2, weights, uc4, stateOut);
    runLayer (U3, Source { uc4.data(), 4 * j, t2, ReadMode::nearest, log2 (f[6]), nullptr, 0 }, none, t1, weights, u3,
              stateOut);
    runGate (2, u3, c2, t1, g3);
    runLayer (UC3, direct (g3, 2 * j, t1), direct (u3, 2 * j, t1), t1, weights, uc3, stateOut);
    runLayer (U2, Source { uc3.data(), 2 * j, t1, ReadMode::weighted, log2 (f[7]), fixed.values[3].data(), 0 }, none, t0,
              weights, u2, stateOut);
    runGate (3, u2, c1, t0, g2);
    runLayer (UC2, direct (g2, j, t0), direct (u2, j, t0), t0, weights, uc2, stateOut);

    // The head projects UC2's J channels to io channels with the last two fixed tensors and no
    // activation, narrowing to float only at this step.
    const auto& wh = fixed.values[format::fixedTensorCount - 2];
    const auto& bh = fixed.values[format::fixedTensorCount - 1];
    for (int64_t d = 0; d < io; ++d)
        for (int64_t t = 0; t < t0; ++t)
        {
            double acc = bh[(size_t) d];
            for (int64_t c = 0; c < j; ++c)
                acc += double (wh[(size_t) (d * j + c)]) * uc2[(size_t) (c * t0 + t)];
            output[d * t0 + t] = float (acc);
        }
}

bool ReferenceNetwork::process (const ReferenceChunk& chunk)
{
    // Refuses an unprepared network, a chunk longer than prepare allowed or off the block
    // multiple, missing buffers, and missing state buffers when the layers carry state.
    if (! prepared || chunk.streams < 1 || chunk.frames < 1 || chunk.frames > maxFrames
        || chunk.frames % desc.blockMultiple() != 0 || chunk.weights == nullptr || chunk.input == nullptr
        || chunk.output == nullptr || (stateCount > 0 && (chunk.stateIn == nullptr || chunk.stateOut == nullptr)))
        return false;
    // A stream's weight pointer may be null only when the model has no layer weights.
    for (int32_t s = 0; s < chunk.streams; ++s)
        if (chunk.weights[s] == nullptr && weightCount > 0)
            return false;

    // Streams sit back to back: stream s uses s x io x frames samples and s x stateCount state
    // floats, and every stream in turn reuses the object's scratch buffers.
    const int64_t samples = int64_t (desc.ioChannels) * chunk.frames;
    for (int32_t s = 0; s < chunk.streams; ++s)
        processStream (chunk.weights[s], chunk.input + s * samples, chunk.output + s * samples,
                       chunk.stateIn + s * stateCount, chunk.stateOut + s * stateCount, chunk.frames);
    return true;
}
} // namespace Pellucida::gpu
