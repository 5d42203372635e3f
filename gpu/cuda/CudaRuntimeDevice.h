/*
 * Declares the concrete CUDA backend of CudaDevice. Queries, streams, events, device and
 * page-locked host memory, and copies return runtime error codes as int. The kernel methods return
 * nothing and only enqueue work on the given stream.
 */
#pragma once

#include "gpu/cuda/CudaDevice.h"

namespace Pellucida::gpu
{
/** The CUDA runtime (linked statically; it finds the NVIDIA driver at run time) and the
    kernels of gpukern.cu behind the backend's device layer. */
class CudaRuntimeDevice final : public CudaDevice
{
public:
    // deviceCount, properties and setDevice return codes; the two version getters return the
    // version itself, or 0.
    int deviceCount (int32_t& count) override;
    int properties (int32_t device, DeviceProperties& properties) override;
    int32_t driverVersion() override;
    int32_t runtimeVersion() override;
    int setDevice (int32_t device) override;
    std::string errorText (int code) override;
    int lastError() override;

    // Streams and events must be freed with their matching destroy method. queryEvent yields
    // notReady while the work recorded before the event is still pending.
    int createStream (DeviceStream& stream) override;
    void destroyStream (DeviceStream stream) override;
    int createEvent (DeviceEvent& event) override;
    void destroyEvent (DeviceEvent event) override;
    int recordEvent (DeviceEvent event, DeviceStream stream) override;
    int queryEvent (DeviceEvent event) override;
    int synchronize (DeviceStream stream) override;

    // allocate and release pair device memory, while allocateHost and releaseHost pair page-locked
    // host memory; the two pairs must not be mixed.
    int allocate (void*& memory, size_t bytes) override;
    void release (void* memory) override;
    int allocateHost (void*& memory, size_t bytes) override;
    void releaseHost (void* memory) override;

    int copy (void* dst, const void* src, size_t bytes, CopyKind kind) override;
    int copyAsync (void* dst, const void* src, size_t bytes, CopyKind kind, DeviceStream stream) override;
    int fillAsync (void* memory, int value, size_t bytes, DeviceStream stream) override;

    // Each launch takes its grid from the matching function in geometry. Launch failures are read
    // through lastError, since these methods return nothing.
    void convolve (int32_t tile, const LaunchGeometry& g, DeviceStream s, const GA0& a) override;
    void reduceSplits (const LaunchGeometry& g, DeviceStream s, const GA0& a) override;
    void downsample (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames,
                     int32_t factor, const float* weights, float* y) override;
    void depthwise (const LaunchGeometry& g, DeviceStream s, const GA0& a) override;
    void gateHidden (const LaunchGeometry& g, DeviceStream s, const GA1& a) override;
    void gateOutput (const LaunchGeometry& g, DeviceStream s, const GA1& a) override;
    void head (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames,
               const float* weights, const float* bias, float* y) override;
    void scale (const LaunchGeometry& g, DeviceStream s, const float* src, float* dst, float factor, int32_t n) override;
    // probe runs on the one-thread grid from geometry::probe.
    void probe (const LaunchGeometry& g, DeviceStream s, int32_t* flag) override;
    void nextState (const LaunchGeometry& g, DeviceStream s, const GA0& a) override;
    void storeState (const LaunchGeometry& g, DeviceStream s, const GA0& a, float* const* stateOut) override;
};
} // namespace Pellucida::gpu
