// The forward pass of the CUDA backend: buffers of a model, the stages of the network and the
// layer launches.

#include "gpu/cuda/CudaBackend.h"

#include "gpu/cuda/KernelGeometry.h"
#include "gpu/kernels/Tiles.h"

#include <algorithm>
#include <bit>

namespace Pellucida::gpu
{
namespace
{
// Indices into the model's per-slot arrays: encoder C1 to C5, then the decoder from U5 to UC2.
enum Slot : int { C1 = 0, C2, C3, C4, C5, OC, U5, UC5, U4, UC4, U3, UC3, U2, UC2 };

// For a power-of-two factor this is its log2, so 4 gives 2.
int32_t shiftOf (int32_t factor)
{
    return std::countr_zero ((uint32_t) factor);
}

// Mode 0 with no weights; channels × frames is one stream's plane, so stream s starts s planes
// after data.
TensorView plain (const TensorRecord& r)
{
    return { r.data, r.channels, r.frames, 0, nullptr, int64_t (r.channels) * r.frames, 2 };
}

// As plain, but mode 1 and the factor's shift where plain puts 2.
TensorView nearest (const TensorRecord& r, int32_t factor)
{
    return { r.data, r.channels, r.frames, 1, nullptr, int64_t (r.channels) * r.frames, shiftOf (factor) };
}

TensorView learned (const TensorRecord& r, int32_t factor, const float* weights)
{
    return { r.data, r.channels, r.frames, 2, weights, int64_t (r.channels) * r.frames, shiftOf (factor) };
}
} // namespace

// Per-stream scratch floats for any block length up to capacityFrames: the largest slot next-state
// window or split partial sums; ensureBuffers multiplies it by capacityStreams.
int64_t CudaBackend::scratchFloatsPerStream (const CudaModel& model) const
{
    const auto& desc = model.description;
    const int64_t blockMultiple = desc.blockMultiple();
    int64_t largest = 0;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        const auto& layer = desc.layers[(size_t) slot];
        if (! layer.present)
            continue;
        // A slot's next state, (kernel − 1) × inChannels floats, is built in scratch; e.g. kernel
        // 3 and 16 inputs need 32.
        largest = std::max (largest, int64_t (layer.kernel - 1) * layer.inChannels);
        const int64_t divisor = desc.frameDivisor (slot);
        // A layer with a pointwise stage has two convolutions, the second 1 wide over outChannels
        // inputs.
        for (int pw = 0; pw < (layer.pointwiseOut > 0 ? 2 : 1); ++pw)
        {
            const int32_t in = pw ? layer.outChannels : layer.inChannels;
            const int32_t out = pw ? layer.pointwiseOut : layer.outChannels;
            const int32_t kernel = pw ? 1 : layer.kernel;
            // Splits depend on frames, so each admissible length is tried; e.g. multiple 64 and
            // capacity 256 try 64, 128, 192 and 256.
            for (int64_t block = blockMultiple; block <= model.capacityFrames; block += blockMultiple)
            {
                const auto frames = int32_t (block / divisor);
                // Chosen for one stream; launchLayer chooses again with the pass's streams and
                // checks the result against scratchFloats.
                const auto tiles = chooseTiles (in, out, kernel, frames, 1, multiprocessorCount, sharedMemoryBudget);
                largest = std::max (largest, int64_t (frames) * tiles.splits * out);
            }
        }
    }
    return largest;
}

// Fits the activation tensors and scratch to a pass of streams × length and binds the records to
// that shape; false only when an allocation fails.
bool CudaBackend::ensureBuffers (CudaModel& model, int32_t streams, int32_t length)
{
    const int64_t j = model.description.baseChannels;
    bool changed = false;
    // Capacity never shrinks: a larger pass reallocates everything at the larger of old and new
    // sizes, a pass within capacity reuses the buffers.
    if (streams > model.capacityStreams || length > model.capacityFrames)
    {
        for (auto& buffer : model.activationBuffers)
            release (buffer);
        release (model.scratch);
        model.scratchFloats = 0;
        // The records point into the freed buffers, so they are cleared and rebuilt below.
        model.tensorRecords = {};
        model.boundStreams = model.boundFrames = 0;
        model.capacityStreams = std::max (model.capacityStreams, streams);
        model.capacityFrames = std::max (model.capacityFrames, length);

        // A failed allocation leaves no buffers and no capacity, so the next pass tries again.
        auto fail = [this, &model] {
            for (auto& buffer : model.activationBuffers)
                release (buffer);
            model.capacityStreams = model.capacityFrames = 0;
            return false;
        };
        void* memory = nullptr;
        for (int i = 0; i < CudaModel::tensorCount; ++i)
        {
            // Sized for capacity while records use the pass length, so bound tensors always fit;
            // e.g. 2 streams, 1024 frames, stride 4 and 8 channels make 4096 floats.
            const int64_t frames = model.capacityFrames / model.levelStride[(size_t) CudaModel::tensorLevel (i)];
            const int64_t floats = int64_t (model.capacityStreams) * frames * CudaModel::tensorChannels (i, j);
            if (device->allocate (memory, size_t (floats) * sizeof (float)) != 0)
                return fail();
            model.activationBuffers[(size_t) i] = static_cast<float*> (memory);
        }
        // Scratch also holds runGate's accumulator.
        const int64_t scratch = scratchFloatsPerStream (model) * model.capacityStreams;
        if (device->allocate (memory, size_t (scratch) * sizeof (float)) != 0)
            return fail();
        model.scratch = static_cast<float*> (memory);
        model.scratchFloats = scratch;
        changed = true;
    }
    // Also rebinds a pass of another shape within capacity, since views and launches take channels
    // and frames from the records.
    if (changed || streams != model.boundStreams || length != model.boundFrames)
    {
        // E.g. length 512 at a level of stride 8 binds 64 frames.
        for (int i = 0; i < CudaModel::tensorCount; ++i)
            model.tensorRecords[(size_t) i] = { model.activationBuffers[(size_t) i], int32_t (CudaModel::tensorChannels (i, j)),
                                                length / model.levelStride[(size_t) CudaModel::tensorLevel (i)] };
        model.boundStreams = streams;
        model.boundFrames = length;
    }
    return true;
}

// Queues one convolution of a slot on computeStream, then its state update; each stream reaches
// its state in, weights and state out through the three pointer-table vectors runForward filled.
bool CudaBackend::launchLayer (CudaModel& model, int slot, bool pointwise, const TensorView& viewA, const TensorView& viewB,
                               int outputTensor, int32_t channelOffset, int32_t streams)
{
    const auto& layer = model.description.layers[(size_t) slot];
    // The first convolution of a layer with a pointwise stage is depthwise; all others use the
    // tiled dense kernel.
    const bool depthwise = layer.pointwiseOut > 0 && ! pointwise;

    GA0 a;
    a.viewA = viewA;
    a.viewB = viewB;
    a.inChannels = pointwise ? layer.outChannels : layer.inChannels;
    a.outChannels = pointwise ? layer.pointwiseOut : layer.outChannels;
    a.kernel = pointwise ? 1 : layer.kernel;
    a.frames = int32_t (model.boundFrames / model.description.frameDivisor (slot));
    a.stateInTable = pointerTable;
    a.stateOffset = model.stateOffset[(size_t) slot];
    a.nextState = model.scratch;
    // Weight, bias and state offsets select the slot inside each stream's buffers; weightsBase
    // stays null because the table gives the base.
    a.weightsTable = pointerTable + pointerTableCapacity;
    a.weightsBase = nullptr;
    a.weightOffset = model.weightOffset[(size_t) slot][pointwise ? 1 : 0];
    a.biasOffset = model.biasOffset[(size_t) slot][pointwise ? 1 : 0];
    a.output = model.tensorRecords[(size_t) outputTensor].data;
    a.activation = pointwise ? layer.pointwiseActivation : layer.activation;
    a.channelOffset = channelOffset;
    // Partials and next state share scratch; both run in order on computeStream.
    a.partials = model.scratch;

    if (depthwise)
    {
        a.chunk = a.inChannels;
        a.splits = 1;
        a.timeTiles = 1;
        device->depthwise (geometry::depthwise (a.inChannels, a.frames, streams), computeStream, a);
    }
    else
    {
        // Tiles fit the pass's streams, the processor count and the shared-memory budget.
        const auto tiles = chooseTiles (a.inChannels, a.outChannels, a.kernel, a.frames, streams, multiprocessorCount,
                                        sharedMemoryBudget);
        // Splits need splits × out × frames × streams floats; e.g. 2, 16, 128 and 2 make 8192.
        // Nothing is launched when scratch is smaller.
        if (tiles.splits > 1 && model.scratchFloats < int64_t (tiles.splits) * a.outChannels * a.frames * streams)
            return false;
        a.chunk = tiles.chunk;
        a.splits = tiles.splits;
        a.timeTiles = geometry::timeTiles (tiles, a.frames);
        // Any other size launches the 8 tile.
        const int32_t tile = tiles.tile == 32 ? 32 : tiles.tile == 16 ? 16 : 8;
        device->convolve (tile, geometry::convolution (tiles, a.outChannels, a.kernel, a.frames, streams), computeStream, a);
        if (tiles.splits > 1)
            device->reduceSplits (geometry::reduceSplits (a.outChannels, a.frames, streams), computeStream, a);
    }

    // Only a kernel wider than 1 keeps history; its next state goes through scratch into the
    // state-out vector.
    if (a.kernel > 1)
    {
        const auto g = geometry::state (a.inChannels, a.kernel, streams);
        device->nextState (g, computeStream, a);
        device->storeState (g, computeStream, a, pointerTable + 2 * pointerTableCapacity);
    }
    // Returns and clears whatever error this layer's launches left.
    return device->lastError() == 0;
}

// Gates one decoder level: the decoder tensor with the encoder's skip tensor, hidden width half
// the decoder channels, weights from the level's fixed offsets.
void CudaBackend::runGate (CudaModel& model, int level, int decoderTensor, int skipTensor, int outputTensor, int32_t streams)
{
    const auto& decoder = model.tensorRecords[(size_t) decoderTensor];
    const auto& w = model.gateWeights[(size_t) level];
    GA1 a;
    a.decoder = decoder.data;
    a.skip = model.tensorRecords[(size_t) skipTensor].data;
    a.channels = decoder.channels;
    a.hidden = decoder.channels / 2;
    a.frames = decoder.frames;
    a.w1 = model.fixedWeights + w[0];
    a.b1 = model.fixedWeights + w[1];
    a.w2 = model.fixedWeights + w[2];
    a.b2 = model.fixedWeights + w[3];
    a.w3 = model.fixedWeights + w[4];
    a.b3 = model.fixedWeights + w[5];
    a.output = model.tensorRecords[(size_t) outputTensor].data;
    a.accumulator = model.scratch;

    // One float per frame and stream, zeroed first on the same stream whatever scratch held
    // before.
    device->fillAsync (a.accumulator, 0, size_t (a.frames) * size_t (streams) * sizeof (float), computeStream);
    device->gateHidden (geometry::gateHidden (a.hidden, a.frames, streams), computeStream, a);
    device->gateOutput (geometry::gateOutput (a.channels, a.frames, streams), computeStream, a);
}

// Queues a whole pass on computeStream in block order, then stream order; stream g's input and
// output sit at g × length. Returns false on a table, copy or layer failure; other launch errors
// show in lastError.
bool CudaBackend::runForward (CudaModel& model, const PassBlock* blocks, int32_t count, int32_t length, int32_t streams,
                              bool uploadInputs)
{
    // Per stream, in pass order: where its state comes from and goes to, and its weights.
    passStateIn.clear();
    passStateOut.clear();
    passWeights.clear();
    for (int32_t b = 0; b < count; ++b)
    {
        auto& instance = *blocks[b].instance;
        // Newer weights are swapped in only at a pass boundary.
        if (instance.weightsPending)
        {
            instance.weightsPending = false;
            instance.activeWeights = 1 - instance.activeWeights;
        }
        // E.g. pass 5 reads ring entry 1 and writes 2; only run and runChain advance the counter,
        // after success, so a failed pass is retried from the same entry.
        const auto pass = instance.passCounter.load();
        for (int32_t s = 0; s < instance.streams; ++s)
        {
            const auto& ring = instance.stateRing[(size_t) s];
            passStateIn.push_back (ring[(size_t) (pass % CudaInstance::ringSize)]);
            passStateOut.push_back (ring[(size_t) ((pass + 1) % CudaInstance::ringSize)]);
            passWeights.push_back (instance.weightBuffers[(size_t) instance.activeWeights]);
        }
    }

    // The table exists before its first use and grows with the streams of a pass.
    if (pointerTable == nullptr || streams > pointerTableCapacity)
    {
        // At least 64 entries per vector; e.g. 70 streams give 3 × 70 pointers.
        const int32_t entries = std::max (minPointerTableEntries, streams);
        void* memory = nullptr;
        // Allocated before the old table is freed, so a failure keeps the old one.
        if (device->allocate (memory, size_t (3 * entries) * sizeof (float*)) != 0)
            return false;
        if (pointerTable != nullptr)
        {
            // Queued work may still read the old table.
            device->synchronize (computeStream);
            device->release (pointerTable);
        }
        pointerTable = static_cast<float**> (memory);
        pointerTableCapacity = entries;
    }
    // Only this pass's streams are copied, into the vectors at 0, capacity and twice capacity.
    const auto tableBytes = size_t (streams) * sizeof (float*);
    if (device->copyAsync (pointerTable, passStateIn.data(), tableBytes, CopyKind::hostToDevice, computeStream) != 0
        || device->copyAsync (pointerTable + pointerTableCapacity, passWeights.data(), tableBytes, CopyKind::hostToDevice,
                              computeStream) != 0
        || device->copyAsync (pointerTable + 2 * pointerTableCapacity, passStateOut.data(), tableBytes,
                              CopyKind::hostToDevice, computeStream) != 0)
        return false;

    auto& t = model.tensorRecords;
    // Only a chain's first stage uploads; later stages get input from the scale kernel.
    if (uploadInputs)
    {
        int32_t g = 0;
        for (int32_t b = 0; b < count; ++b)
            for (int32_t s = 0; s < blocks[b].instance->streams; ++s, ++g)
                if (device->copyAsync (t[CudaModel::networkInput].data + int64_t (g) * length, blocks[b].inputs[s],
                                       size_t (length) * sizeof (float), CopyKind::hostToDevice, computeStream)
                    != 0)
                    return false;
    }

    const auto& f = model.description.resampleFactors;
    const int64_t j = model.description.baseChannels;
    const float* fixed = model.fixedWeights;
    const TensorView none {};
    bool ok = true;

    auto downsample = [&] (int from, int to, int32_t factor, const float* weights) {
        const auto& x = t[(size_t) from];
        device->downsample (geometry::downsample (x.channels, x.frames, factor, streams), computeStream, x.data, x.channels,
                            x.frames, factor, weights, t[(size_t) to].data);
    };
    // A fusion layer: its depthwise convolution into the slot's own tensor, then the pointwise one.
    auto fusion = [&] (int slot, int gated, int decoder, int depthwiseTensor, int out) {
        if (model.description.layers[(size_t) slot].pointwiseOut > 0)
        {
            ok = ok && launchLayer (model, slot, false, plain (t[(size_t) gated]), plain (t[(size_t) decoder]),
                                    depthwiseTensor, 0, streams);
            ok = ok && launchLayer (model, slot, true, plain (t[(size_t) depthwiseTensor]), none, out, 0, streams);
        }
        else
        {
            ok = ok && launchLayer (model, slot, false, plain (t[(size_t) gated]), plain (t[(size_t) decoder]), out, 0,
                                    streams);
        }
    };

    // The encoder: each level's convolution, then a downsample into the next level, f[1] and f[3]
    // without weights.
    ok = ok && launchLayer (model, C1, false, plain (t[CudaModel::networkInput]), none, CudaModel::c1Out, 0, streams);
    downsample (CudaModel::c1Out, CudaModel::level1In, f[0], fixed + model.downWeights1);
    ok = ok && launchLayer (model, C2, false, plain (t[CudaModel::level1In]), none, CudaModel::c2Out, 0, streams);
    downsample (CudaModel::c2Out, CudaModel::level2In, f[1], nullptr);
    ok = ok && launchLayer (model, C3, false, plain (t[CudaModel::level2In]), none, CudaModel::c3Out, 0, streams);
    downsample (CudaModel::c3Out, CudaModel::level3In, f[2], fixed + model.downWeights2);
    ok = ok && launchLayer (model, C4, false, plain (t[CudaModel::level3In]), none, CudaModel::c4Out, 0, streams);
    downsample (CudaModel::c4Out, CudaModel::level4In, f[3], nullptr);
    ok = ok && launchLayer (model, C5, false, plain (t[CudaModel::level4In]), none, CudaModel::c5Out, 0, streams);

    // OC writes ocOut from channel 15 × j, and U5 reads the first 15 × j channels of c5Out beside
    // ocOut, both at factor f[4].
    if (model.description.layers[OC].present)
    {
        ok = ok && launchLayer (model, OC, false, plain (t[CudaModel::c5Out]), none, CudaModel::ocOut, int32_t (15 * j),
                                streams);
        auto first = nearest (t[CudaModel::c5Out], f[4]);
        first.channels = int32_t (15 * j);
        ok = ok && launchLayer (model, U5, false, first, nearest (t[CudaModel::ocOut], f[4]), CudaModel::u5Out, 0, streams);
    }
    else
    {
        ok = ok && launchLayer (model, U5, false, nearest (t[CudaModel::c5Out], f[4]), none, CudaModel::u5Out, 0, streams);
    }

    // Each decoder level gates the upsampled tensor with the same level's encoder output, fuses
    // them and upsamples, learned at f[5] and f[7], nearest at f[6].
    runGate (model, 0, CudaModel::u5Out, CudaModel::c4Out, CudaModel::gatedC4, streams);
    fusion (UC5, CudaModel::gatedC4, CudaModel::u5Out, CudaModel::uc5Depthwise, CudaModel::uc5Out);
    ok = ok && launchLayer (model, U4, false, learned (t[CudaModel::uc5Out], f[5], fixed + model.upWeights1), none,
                            CudaModel::u4Out, 0, streams);
    runGate (model, 1, CudaModel::u4Out, CudaModel::c3Out, CudaModel::gatedC3, streams);
    fusion (UC4, CudaModel::gatedC3, CudaModel::u4Out, CudaModel::uc4Depthwise, CudaModel::uc4Out);
    ok = ok && launchLayer (model, U3, false, nearest (t[CudaModel::uc4Out], f[6]), none, CudaModel::u3Out, 0, streams);
    runGate (model, 2, CudaModel::u3Out, CudaModel::c2Out, CudaModel::gatedC2, streams);
    fusion (UC3, CudaModel::gatedC2, CudaModel::u3Out, CudaModel::uc3Depthwise, CudaModel::uc3Out);
    ok = ok && launchLayer (model, U2, false, learned (t[CudaModel::uc3Out], f[7], fixed + model.upWeights2), none,
                            CudaModel::u2Out, 0, streams);
    runGate (model, 3, CudaModel::u2Out, CudaModel::c1Out, CudaModel::gatedC1, streams);
    fusion (UC2, CudaModel::gatedC1, CudaModel::u2Out, CudaModel::uc2Depthwise, CudaModel::uc2Out);

    const auto& last = t[CudaModel::uc2Out];
    device->head (geometry::head (length, streams), computeStream, last.data, last.channels, last.frames,
                  fixed + model.headWeight, fixed + model.headBias, t[CudaModel::networkOutput].data);
    // Only launchLayer results; callers find other launch errors through lastError.
    return ok;
}

// Runs one pass for instances of one model over all their streams, copies the outputs back and
// waits for the pass.
bool CudaBackend::run (const BatchEntry* entries, int32_t count, int32_t length)
{
    if (entries == nullptr || count < 1)
        return false;
    std::lock_guard<std::mutex> guard (lock);

    auto* first = findInstance (entries[0].instanceId);
    if (first == nullptr)
        return false;
    auto& model = models[(size_t) first->modelSlot];
    const int64_t blockMultiple = model.description.blockMultiple();
    // E.g. with a multiple of 64, 128 passes while 96 and 0 fail.
    if (length < blockMultiple || length % blockMultiple != 0)
        return false;

    auto& blocks = passBlocks;
    blocks.resize ((size_t) count);
    int32_t streams = 0;
    for (int32_t b = 0; b < count; ++b)
    {
        auto* instance = findInstance (entries[b].instanceId);
        if (instance == nullptr || instance->modelSlot != first->modelSlot || entries[b].inputs == nullptr
            || entries[b].outputs == nullptr)
            return false;
        // Every check precedes any queued work, so a rejected batch leaves the device untouched.
        for (int32_t s = 0; s < instance->streams; ++s)
            if (entries[b].inputs[s] == nullptr || entries[b].outputs[s] == nullptr)
                return false;
        blocks[(size_t) b] = { instance, entries[b].inputs, entries[b].outputs };
        streams += instance->streams;
    }

    if (! ensureBuffers (model, streams, length) || ! runForward (model, blocks.data(), count, length, streams, true))
    {
        // Drains queued work and clears the error so it does not surface in the next call.
        device->synchronize (computeStream);
        device->lastError();
        return false;
    }

    bool ok = true;
    int32_t g = 0;
    const float* output = model.tensorRecords[CudaModel::networkOutput].data;
    for (const auto& block : blocks)
        for (int32_t s = 0; s < block.instance->streams; ++s, ++g)
            ok = ok && device->copyAsync (block.outputs[s], output + int64_t (g) * length, size_t (length) * sizeof (float),
                                          CopyKind::deviceToHost, computeStream) == 0;

    // synchronize and lastError run even after a failed copy.
    ok = device->synchronize (computeStream) == 0 && ok;
    ok = device->lastError() == 0 && ok;
    if (! ok)
        return false;
    // Counters advance only after a complete pass, so the next pass reads the entry this one
    // wrote.
    for (const auto& block : blocks)
        block.instance->passCounter.fetch_add (1);
    return true;
}

// Runs single-stream instances in series on one block: each output times its stage's gain becomes
// the next stage's input on the device, and only the last output returns to the host.
bool CudaBackend::runChain (const ChainStage* stages, int32_t count, const float* in, float* out, int32_t length)
{
    if (stages == nullptr || count < 1 || in == nullptr || out == nullptr)
        return false;
    std::lock_guard<std::mutex> guard (lock);

    auto& links = chainLinks;
    links.resize ((size_t) count);
    for (int32_t i = 0; i < count; ++i)
    {
        auto* instance = findInstance (stages[i].instanceId);
        if (instance == nullptr || instance->streams != 1)
            return false;
        auto& model = models[(size_t) instance->modelSlot];
        const int64_t blockMultiple = model.description.blockMultiple();
        // Each stage is checked and its model bound to one stream before any launch; stages may
        // use different models.
        if (length < blockMultiple || length % blockMultiple != 0 || ! ensureBuffers (model, 1, length))
            return false;
        links[(size_t) i] = instance;
    }

    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i)
    {
        auto& model = models[(size_t) links[(size_t) i]->modelSlot];
        const float* const inputs[1] = { in };
        const PassBlock block { links[(size_t) i], inputs, nullptr };
        ok = runForward (model, &block, 1, length, 1, i == 0);
        if (! ok)
            break;
        const float* output = model.tensorRecords[CudaModel::networkOutput].data;
        if (i + 1 < count)
        {
            auto& next = models[(size_t) links[(size_t) i + 1]->modelSlot];
            // When both stages share a model this writes its own input tensor, which the finished
            // pass no longer reads on this stream.
            device->scale (geometry::scale (length), computeStream, output, next.tensorRecords[CudaModel::networkInput].data,
                           stages[i].gain, length);
        }
        else
        {
            ok = device->copyAsync (out, output, size_t (length) * sizeof (float), CopyKind::deviceToHost, computeStream) == 0;
        }
    }

    ok = device->synchronize (computeStream) == 0 && ok;
    ok = device->lastError() == 0 && ok;
    if (! ok)
        return false;
    // Each stage advances once, after the whole chain succeeded.
    for (auto* instance : links)
        instance->passCounter.fetch_add (1);
    return true;
}
} // namespace Pellucida::gpu
