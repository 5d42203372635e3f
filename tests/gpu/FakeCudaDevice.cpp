/*
 * Stands in for a CUDA device in host memory for the backend's tests. Device and pinned-host
 * allocations are kept in two maps under one mutex; known() uses these maps so that copies and
 * fills touching memory the device never handed out fail and are counted instead of writing.
 * Streams, events and allocations bump a shared Tally that can outlive the device. Each launch is
 * first recorded, then the shared kernel bodies are called once per block and thread of the
 * geometry the backend passed. A launch that is too small therefore leaves output unwritten, and
 * that shows against the garbage fill.
 */
#include "FakeCudaDevice.h"

#include "gpu/cuda/KernelBodies.h"

#include <cstdlib>
#include <cstring>

namespace Pellucida::gpu::testing
{
using namespace Pellucida::gpu::kernels;

// Runs without the lock and frees every block still in either map.
FakeCudaDevice::~FakeCudaDevice()
{
    for (auto& [p, size] : memory)
        std::free (const_cast<char*> (p));
    for (auto& [p, size] : hostMemory)
        std::free (const_cast<void*> (p));
}

size_t FakeCudaDevice::allocationSize (const void* p) const
{
    std::lock_guard<std::mutex> guard (memoryLock);
    auto it = memory.find (static_cast<const char*> (p));
    return it == memory.end() ? 0 : it->second;
}

// The caller must hold memoryLock. upper_bound gives the first device block starting after p, so
// only its predecessor can contain p, and the whole range [p, p + bytes) must fit inside it. For a
// block at 1000 of 64 bytes, p = 1010 passes with 54 bytes but not with 55. Pinned host blocks are
// scanned one by one.
bool FakeCudaDevice::known (const void* p, size_t bytes) const
{
    const auto* c = static_cast<const char*> (p);
    auto it = memory.upper_bound (c);
    if (it != memory.begin())
    {
        --it;
        if (c >= it->first && c + bytes <= it->first + it->second)
            return true;
    }
    for (auto& [h, size] : hostMemory)
        if (c >= static_cast<const char*> (h) && c + bytes <= static_cast<const char*> (h) + size)
            return true;
    return false;
}

int FakeCudaDevice::deviceCount (int32_t& count)
{
    count = deviceCountError == 0 ? devices : 0;
    return deviceCountError;
}

int FakeCudaDevice::properties (int32_t, DeviceProperties& p)
{
    if (propertiesError == 0)
        p = deviceProperties;
    return propertiesError;
}

std::string FakeCudaDevice::errorText (int code)
{
    return code == 0 ? "no error" : "fake error " + std::to_string (code);
}

int FakeCudaDevice::lastError()
{
    const int e = pendingError;
    pendingError = 0;
    return e;
}

int FakeCudaDevice::createStream (DeviceStream& stream)
{
    // The post-increment makes failStreamNumber 0 fail the first creation. A failed creation still
    // advances the count but adds no live stream.
    if (streamsCreated++ == failStreamNumber)
        return streamError;
    ++tally->liveStreams;
    // Handles are the count after the increment: 1, 2, 3 and so on, never zero and never repeated.
    stream = reinterpret_cast<DeviceStream> (intptr_t (streamsCreated));
    return 0;
}

void FakeCudaDevice::destroyStream (DeviceStream) { --tally->liveStreams; }

int FakeCudaDevice::createEvent (DeviceEvent& event)
{
    if (eventError != 0)
        return eventError;
    ++tally->liveEvents;
    // Every event gets the same handle; only the tally tells events apart.
    event = reinterpret_cast<DeviceEvent> (intptr_t (1));
    return 0;
}

void FakeCudaDevice::destroyEvent (DeviceEvent) { --tally->liveEvents; }

int FakeCudaDevice::allocate (void*& p, size_t bytes)
{
    std::lock_guard<std::mutex> guard (memoryLock);
    p = nullptr;
    // Failures do not raise allocations, so once the limit is reached every later call fails too.
    // With 2, the first two succeed and the third returns 2.
    if (failAllocationsAfter >= 0 && allocations >= failAllocationsAfter)
        return 2;
    ++allocations;
    // At least one byte is allocated, so a zero-size request still gets a non-null key of its own.
    auto* block = static_cast<char*> (std::malloc (bytes > 0 ? bytes : 1));
    std::memset (block, garbageByte, bytes);
    memory[block] = bytes;
    ++tally->liveAllocations;
    p = block;
    return 0;
}

void FakeCudaDevice::release (void* p)
{
    std::lock_guard<std::mutex> guard (memoryLock);
    auto it = memory.find (static_cast<const char*> (p));
    if (it == memory.end())
    {
        // A pointer the device does not know is counted in this record and left unfreed.
        ++copiesToUnknownMemory;
        return;
    }
    std::free (p);
    memory.erase (it);
    --tally->liveAllocations;
}

int FakeCudaDevice::allocateHost (void*& p, size_t bytes)
{
    std::lock_guard<std::mutex> guard (memoryLock);
    p = std::malloc (bytes > 0 ? bytes : 1);
    hostMemory[p] = bytes;
    return 0;
}

void FakeCudaDevice::releaseHost (void* p)
{
    std::lock_guard<std::mutex> guard (memoryLock);
    hostMemory.erase (p);
    std::free (p);
}

int FakeCudaDevice::copy (void* dst, const void* src, size_t bytes, CopyKind kind)
{
    std::lock_guard<std::mutex> guard (memoryLock);
    if (bytes == 0)
        ++zeroSizeCopies;
    // hostToDevice checks only the destination and deviceToHost only the source; any other kind
    // checks both as device-side memory.
    const bool deviceDst = kind != CopyKind::deviceToHost, deviceSrc = kind != CopyKind::hostToDevice;
    // known() also accepts pinned host memory, so device-side checks pass for host buffers from
    // allocateHost.
    if ((deviceDst && ! known (dst, bytes)) || (deviceSrc && ! known (src, bytes)) || dst == nullptr || src == nullptr)
    {
        ++copiesToUnknownMemory;
        return 1;
    }
    std::memcpy (dst, src, bytes);
    return 0;
}

int FakeCudaDevice::copyAsync (void* dst, const void* src, size_t bytes, CopyKind kind, DeviceStream)
{
    // Runs at once, like every call on this device; the stream is ignored.
    return copy (dst, src, bytes, kind);
}

int FakeCudaDevice::fillAsync (void* p, int value, size_t bytes, DeviceStream)
{
    std::lock_guard<std::mutex> guard (memoryLock);
    if (bytes == 0)
        ++zeroSizeCopies;
    if (! known (p, bytes))
    {
        ++copiesToUnknownMemory;
        return 1;
    }
    std::memset (p, value, bytes);
    return 0;
}

void FakeCudaDevice::record (const char* kernel, const LaunchGeometry& g, int32_t tile)
{
    launches.push_back ({ kernel, g, tile });
}

// The kernels, thread by thread as gpukern.cu maps them.

void FakeCudaDevice::convolve (int32_t tile, const LaunchGeometry& g, DeviceStream, const GA0& a)
{
    record ("kk1", g, tile);
    for (uint32_t z = 0; z < g.gridZ; ++z)
        for (uint32_t y = 0; y < g.gridY; ++y)
            for (uint32_t x = 0; x < g.gridX; ++x)
            {
                // Block x packs both a split and a time tile. For example, with timeTiles 3 and
                // tile 16, x = 4 gives split 1 and frames 16 to 31.
                const int32_t split = int32_t (x) / a.timeTiles;
                const int32_t firstFrame = (int32_t (x) % a.timeTiles) * tile;
                // Each block covers convolutionChannels channels times tile frames. Thread i takes
                // channel y * convolutionChannels + i / tile and frame firstFrame + i % tile.
                // Threads past outChannels or frames are skipped, so edge blocks are partly idle.
                for (int32_t i = 0; i < convolutionChannels * tile; ++i)
                {
                    const int32_t o = int32_t (y) * convolutionChannels + i / tile;
                    const int32_t t = firstFrame + i % tile;
                    if (o >= a.outChannels || t >= a.frames)
                        continue;
                    convolveOutput (a, int32_t (z), int32_t (g.gridZ), split, o, t, [&] (int32_t c, int32_t k) {
                        // The offset t - (kernel - 1) + k puts k = 0 at kernel - 1 frames before t
                        // and k = kernel - 1 at t itself.
                        return layerInput (a, int32_t (z), c, t - (a.kernel - 1) + k);
                    });
                }
            }
}

namespace
{
// Walks only gridY rows, passed as the row index, and gridX * threads flat indices in each row;
// gridZ is not walked. Elements past that extent are never computed, which exposes undersized
// launches.
template <class Body>
void elementwise (const LaunchGeometry& g, Body body)
{
    for (uint32_t y = 0; y < g.gridY; ++y)
        for (int64_t i = 0; i < int64_t (g.gridX) * g.threads; ++i)
            body (int32_t (y), i);
}
} // namespace

void FakeCudaDevice::reduceSplits (const LaunchGeometry& g, DeviceStream, const GA0& a)
{
    record ("kk2", g);
    // The row count gridY goes to the body along with the row.
    elementwise (g, [&] (int32_t s, int64_t i) { reduceSplitsElement (a, s, int32_t (g.gridY), i); });
}

void FakeCudaDevice::downsample (const LaunchGeometry& g, DeviceStream, const float* x, int32_t channels, int32_t frames,
                                 int32_t factor, const float* w, float* y)
{
    record ("kk3", g);
    elementwise (g, [&] (int32_t s, int64_t i) { downsampleElement (x, channels, frames, factor, w, y, s, i); });
}

void FakeCudaDevice::depthwise (const LaunchGeometry& g, DeviceStream, const GA0& a)
{
    record ("kk4", g);
    elementwise (g, [&] (int32_t s, int64_t i) { depthwiseElement (a, s, i); });
}

void FakeCudaDevice::gateHidden (const LaunchGeometry& g, DeviceStream, const GA1& a)
{
    record ("kk5", g);
    for (uint32_t z = 0; z < g.gridZ; ++z)
        for (uint32_t y = 0; y < g.gridY; ++y)
            for (uint32_t x = 0; x < g.gridX; ++x)
                for (uint32_t th = 0; th < g.threads; ++th)
                    gateHiddenElement (a, int32_t (z), int32_t (x) * gateFrames + int32_t (th) % gateFrames,
                                       int32_t (y) * gateUnits + int32_t (th) / gateFrames);
}

void FakeCudaDevice::gateOutput (const LaunchGeometry& g, DeviceStream, const GA1& a)
{
    record ("kk6", g);
    elementwise (g, [&] (int32_t s, int64_t i) { gateOutputElement (a, s, i); });
}

void FakeCudaDevice::head (const LaunchGeometry& g, DeviceStream, const float* x, int32_t channels, int32_t frames,
                           const float* w, const float* b, float* y)
{
    record ("kk7", g);
    elementwise (g, [&] (int32_t s, int64_t i) { headElement (x, channels, frames, w, b, y, s, i); });
}

void FakeCudaDevice::scale (const LaunchGeometry& g, DeviceStream, const float* src, float* dst, float factor, int32_t n)
{
    record ("kk8", g);
    // Only the x extent is walked; gridY and gridZ play no part.
    for (int64_t i = 0; i < int64_t (g.gridX) * g.threads; ++i)
        scaleElement (src, dst, factor, n, i);
}

void FakeCudaDevice::probe (const LaunchGeometry& g, DeviceStream, int32_t* flag)
{
    record ("kk9", g);
    // Writes the configurable probeValue, so a test can make the probe report any value.
    if (flag != nullptr)
        *flag = probeValue;
}

void FakeCudaDevice::nextState (const LaunchGeometry& g, DeviceStream, const GA0& a)
{
    record ("kk10", g);
    elementwise (g, [&] (int32_t s, int64_t i) { nextStateElement (a, s, i); });
}

void FakeCudaDevice::storeState (const LaunchGeometry& g, DeviceStream, const GA0& a, float* const* stateOut)
{
    record ("kk11", g);
    elementwise (g, [&] (int32_t s, int64_t i) { storeStateElement (a, stateOut, s, i); });
}
} // namespace Pellucida::gpu::testing
