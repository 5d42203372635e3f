#pragma once

#include "gpu/kernels/KernelArgs.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pellucida::gpu
{
/** Where a kernel runs: grid dimensions, threads per block and dynamic shared memory. */
struct LaunchGeometry
{
    uint32_t gridX = 1;
    uint32_t gridY = 1;
    uint32_t gridZ = 1;
    uint32_t threads = 1;
    uint32_t sharedBytes = 0;

    bool operator== (const LaunchGeometry& o) const noexcept
    {
        return gridX == o.gridX && gridY == o.gridY && gridZ == o.gridZ && threads == o.threads && sharedBytes == o.sharedBytes;
    }
};

/** Opaque handles of a device stream and event. */
using DeviceStream = void*;
using DeviceEvent = void*;

enum class CopyKind
{
    hostToDevice,
    deviceToHost,
    deviceToDevice
};

/** What the backend needs to know about a device. */
struct DeviceProperties
{
    std::string name;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t multiprocessorCount = 1;
};

/** The thin layer between the CUDA backend and the CUDA runtime: every device call the backend
    makes goes through it, one call for one runtime function, with the runtime's error codes
    passed through unchanged (0 success). The real implementation forwards to the CUDA runtime
    and the kernels; a CPU implementation lets the backend's own logic run without a device.

    Kernel launches are asynchronous and report nothing themselves: a launch error shows in
    `lastError`, as with the runtime. */
class CudaDevice
{
public:
    /** The runtime's code for "not ready" (an event or stream with work still queued). */
    static constexpr int notReady = 600;

    virtual ~CudaDevice() = default;

    virtual int deviceCount (int32_t& count) = 0;
    virtual int properties (int32_t device, DeviceProperties& properties) = 0;
    /** Versions as the runtime reports them; 0 when unknown. */
    virtual int32_t driverVersion() = 0;
    virtual int32_t runtimeVersion() = 0;
    virtual int setDevice (int32_t device) = 0;
    virtual std::string errorText (int code) = 0;
    /** Returns and clears the last error of a launch or call. */
    virtual int lastError() = 0;

    /** Non-blocking streams and events without timing. */
    virtual int createStream (DeviceStream& stream) = 0;
    virtual void destroyStream (DeviceStream stream) = 0;
    virtual int createEvent (DeviceEvent& event) = 0;
    virtual void destroyEvent (DeviceEvent event) = 0;
    virtual int recordEvent (DeviceEvent event, DeviceStream stream) = 0;
    /** 0 complete, `notReady` still pending, anything else an error. */
    virtual int queryEvent (DeviceEvent event) = 0;
    virtual int synchronize (DeviceStream stream) = 0;

    virtual int allocate (void*& memory, size_t bytes) = 0;
    virtual void release (void* memory) = 0;
    /** Page-locked host memory. */
    virtual int allocateHost (void*& memory, size_t bytes) = 0;
    virtual void releaseHost (void* memory) = 0;

    virtual int copy (void* dst, const void* src, size_t bytes, CopyKind kind) = 0;
    virtual int copyAsync (void* dst, const void* src, size_t bytes, CopyKind kind, DeviceStream stream) = 0;
    virtual int fillAsync (void* memory, int value, size_t bytes, DeviceStream stream) = 0;

    // The kernels, with the arguments of their device functions.
    /** Tiled dense convolution; `tile` is 8, 16 or 32. */
    virtual void convolve (int32_t tile, const LaunchGeometry& g, DeviceStream s, const GA0& a) = 0;
    virtual void reduceSplits (const LaunchGeometry& g, DeviceStream s, const GA0& a) = 0;
    virtual void downsample (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames,
                             int32_t factor, const float* weights, float* y) = 0;
    virtual void depthwise (const LaunchGeometry& g, DeviceStream s, const GA0& a) = 0;
    virtual void gateHidden (const LaunchGeometry& g, DeviceStream s, const GA1& a) = 0;
    virtual void gateOutput (const LaunchGeometry& g, DeviceStream s, const GA1& a) = 0;
    virtual void head (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames,
                       const float* weights, const float* bias, float* y) = 0;
    virtual void scale (const LaunchGeometry& g, DeviceStream s, const float* src, float* dst, float factor, int32_t n) = 0;
    virtual void probe (const LaunchGeometry& g, DeviceStream s, int32_t* flag) = 0;
    virtual void nextState (const LaunchGeometry& g, DeviceStream s, const GA0& a) = 0;
    virtual void storeState (const LaunchGeometry& g, DeviceStream s, const GA0& a, float* const* stateOut) = 0;
};
} // namespace Pellucida::gpu
