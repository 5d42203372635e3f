#pragma once

// A CUDA device on the CPU for the backend's tests: memory is host memory, every copy and
// launch runs at once, and the kernels run their shared bodies over the launch geometry the
// backend chose, block by block and thread by thread, so that a launch that does not cover its
// output leaves values missing. Faults can be injected, and calls are recorded.

#include "gpu/cuda/CudaDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pellucida::gpu::testing
{
class FakeCudaDevice final : public CudaDevice
{
public:
    /** Byte that fresh device memory is filled with, so that missing initialisation shows. */
    static constexpr int garbageByte = 0x7f;

    struct Launch
    {
        std::string kernel;
        LaunchGeometry geometry;
        int32_t tile = 0;
    };

    // Behaviour.
    int deviceCountError = 0;
    int32_t devices = 1;
    DeviceProperties deviceProperties { "Fake GPU", 7, 5, 1 };
    int propertiesError = 0;
    int setDeviceError = 0;
    /** The n-th stream creation (0 first) fails with this code when set. */
    int failStreamNumber = -1;
    int streamError = 2;
    int eventError = 0;
    int32_t probeValue = 1;
    /** Allocations fail from this count of successful ones on (-1: never). */
    int failAllocationsAfter = -1;
    /** What `queryEvent` answers. */
    int eventStatus = 0;
    /** Error reported once by the next `lastError`. */
    int pendingError = 0;

    // Records.
    std::vector<Launch> launches;
    int zeroSizeCopies = 0;
    int copiesToUnknownMemory = 0;
    int allocations = 0;

    ~FakeCudaDevice() override;

    /** Device memory still allocated, streams and events not destroyed; kept apart from the
        device so that a test can look after the backend (and its device) is gone. */
    struct Tally
    {
        int liveAllocations = 0;
        int liveStreams = 0;
        int liveEvents = 0;
    };
    std::shared_ptr<Tally> tally = std::make_shared<Tally>();

    size_t allocationSize (const void* p) const;

    int deviceCount (int32_t& count) override;
    int properties (int32_t device, DeviceProperties& properties) override;
    int32_t driverVersion() override { return 13000; }
    int32_t runtimeVersion() override { return 13000; }
    int setDevice (int32_t device) override { return setDeviceError; }
    std::string errorText (int code) override;
    int lastError() override;

    int createStream (DeviceStream& stream) override;
    void destroyStream (DeviceStream stream) override;
    int createEvent (DeviceEvent& event) override;
    void destroyEvent (DeviceEvent event) override;
    int recordEvent (DeviceEvent event, DeviceStream stream) override { return 0; }
    int queryEvent (DeviceEvent event) override { return eventStatus; }
    int synchronize (DeviceStream stream) override { return 0; }

    int allocate (void*& memory, size_t bytes) override;
    void release (void* memory) override;
    int allocateHost (void*& memory, size_t bytes) override;
    void releaseHost (void* memory) override;

    int copy (void* dst, const void* src, size_t bytes, CopyKind kind) override;
    int copyAsync (void* dst, const void* src, size_t bytes, CopyKind kind, DeviceStream stream) override;
    int fillAsync (void* memory, int value, size_t bytes, DeviceStream stream) override;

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
    void probe (const LaunchGeometry& g, DeviceStream s, int32_t* flag) override;
    void nextState (const LaunchGeometry& g, DeviceStream s, const GA0& a) override;
    void storeState (const LaunchGeometry& g, DeviceStream s, const GA0& a, float* const* stateOut) override;

private:
    bool known (const void* p, size_t bytes) const;
    void record (const char* kernel, const LaunchGeometry& g, int32_t tile = 0);

    /** Memory calls come from several threads, as on the runtime. */
    mutable std::mutex memoryLock;
    std::map<const char*, size_t, std::less<>> memory;
    std::map<const void*, size_t> hostMemory;
    int streamsCreated = 0;
};
} // namespace Pellucida::gpu::testing
