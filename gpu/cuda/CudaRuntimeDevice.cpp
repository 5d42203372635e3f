/*
 * Implements the CUDA device layer on top of the CUDA runtime API. Each query, stream, event,
 * memory and copy method forwards to one runtime function and returns its cudaError_t as a plain
 * int, where 0 (cudaSuccess) means success; the destroy and release methods discard that result.
 * Opaque DeviceStream and DeviceEvent handles are cast back to runtime handles at each call. The
 * kernel methods only forward to the launch::kk entry points, which return at once, so their
 * launch errors appear later through lastError.
 */
#include "gpu/cuda/CudaRuntimeDevice.h"

#include "gpu/cuda/KernelLaunch.h"

#include <cuda_runtime_api.h>

namespace Pellucida::gpu
{
// Ties the base class's notReady constant to the runtime's code, so a queryEvent result can be
// compared with CudaDevice::notReady to tell pending work from a failure.
static_assert (CudaDevice::notReady == int (cudaErrorNotReady));

namespace
{
// A null handle becomes a null cudaStream_t, which the runtime treats as its default stream.
cudaStream_t on (DeviceStream s)
{
    return static_cast<cudaStream_t> (s);
}

cudaMemcpyKind kindOf (CopyKind kind)
{
    switch (kind)
    {
        case CopyKind::hostToDevice: return cudaMemcpyHostToDevice;
        case CopyKind::deviceToHost: return cudaMemcpyDeviceToHost;
        // Any CopyKind value not listed above also falls through to device-to-device.
        case CopyKind::deviceToDevice:
        default: return cudaMemcpyDeviceToDevice;
    }
}
} // namespace

int CudaRuntimeDevice::deviceCount (int32_t& count)
{
    int n = 0;
    const auto e = cudaGetDeviceCount (&n);
    // On failure count is set to 0 rather than left unchanged, so a caller that ignores the code
    // sees no devices.
    count = e == cudaSuccess ? n : 0;
    return int (e);
}

int CudaRuntimeDevice::properties (int32_t device, DeviceProperties& properties)
{
    cudaDeviceProp p {};
    const auto e = cudaGetDeviceProperties (&p, device);
    // On failure the caller's properties are left exactly as they were.
    if (e == cudaSuccess)
    {
        properties.name = p.name;
        properties.major = p.major;
        properties.minor = p.minor;
        properties.multiprocessorCount = p.multiProcessorCount;
    }
    return int (e);
}

int32_t CudaRuntimeDevice::driverVersion()
{
    int v = 0;
    // These two return the version itself, not an error code, so 0 stands for a failed query.
    return cudaDriverGetVersion (&v) == cudaSuccess ? v : 0;
}

int32_t CudaRuntimeDevice::runtimeVersion()
{
    int v = 0;
    return cudaRuntimeGetVersion (&v) == cudaSuccess ? v : 0;
}

int CudaRuntimeDevice::setDevice (int32_t device) { return int (cudaSetDevice (device)); }
std::string CudaRuntimeDevice::errorText (int code) { return cudaGetErrorString (cudaError_t (code)); }
int CudaRuntimeDevice::lastError() { return int (cudaGetLastError()); }

int CudaRuntimeDevice::createStream (DeviceStream& stream)
{
    cudaStream_t s = nullptr;
    // A non-blocking stream does not synchronize implicitly with the legacy default stream, so its
    // work can overlap work queued there.
    const auto e = cudaStreamCreateWithFlags (&s, cudaStreamNonBlocking);
    // The handle is nulled on failure so it never holds an uninitialized value.
    stream = e == cudaSuccess ? s : nullptr;
    return int (e);
}

void CudaRuntimeDevice::destroyStream (DeviceStream stream) { cudaStreamDestroy (on (stream)); }

int CudaRuntimeDevice::createEvent (DeviceEvent& event)
{
    cudaEvent_t v = nullptr;
    // Timing is disabled because no elapsed-time method is offered here; the event serves only for
    // recordEvent and queryEvent.
    const auto e = cudaEventCreateWithFlags (&v, cudaEventDisableTiming);
    event = e == cudaSuccess ? v : nullptr;
    return int (e);
}

void CudaRuntimeDevice::destroyEvent (DeviceEvent event) { cudaEventDestroy (static_cast<cudaEvent_t> (event)); }

int CudaRuntimeDevice::recordEvent (DeviceEvent event, DeviceStream stream)
{
    return int (cudaEventRecord (static_cast<cudaEvent_t> (event), on (stream)));
}

int CudaRuntimeDevice::queryEvent (DeviceEvent event) { return int (cudaEventQuery (static_cast<cudaEvent_t> (event))); }
int CudaRuntimeDevice::synchronize (DeviceStream stream) { return int (cudaStreamSynchronize (on (stream))); }

int CudaRuntimeDevice::allocate (void*& memory, size_t bytes)
{
    // Cleared first so a failed allocation cannot leave a stale pointer in the caller's variable.
    memory = nullptr;
    return int (cudaMalloc (&memory, bytes));
}

void CudaRuntimeDevice::release (void* memory) { cudaFree (memory); }

int CudaRuntimeDevice::allocateHost (void*& memory, size_t bytes)
{
    memory = nullptr;
    // Returns page-locked host memory, which lets copyAsync overlap with stream work; it must be
    // freed with releaseHost, not release.
    return int (cudaHostAlloc (&memory, bytes, cudaHostAllocDefault));
}

void CudaRuntimeDevice::releaseHost (void* memory) { cudaFreeHost (memory); }

int CudaRuntimeDevice::copy (void* dst, const void* src, size_t bytes, CopyKind kind)
{
    // cudaMemcpy blocks the calling host thread until the copy completes.
    return int (cudaMemcpy (dst, src, bytes, kindOf (kind)));
}

int CudaRuntimeDevice::copyAsync (void* dst, const void* src, size_t bytes, CopyKind kind, DeviceStream stream)
{
    return int (cudaMemcpyAsync (dst, src, bytes, kindOf (kind), on (stream)));
}

int CudaRuntimeDevice::fillAsync (void* memory, int value, size_t bytes, DeviceStream stream)
{
    // The runtime sets every byte to the low byte of value, so only 0 reliably produces zero
    // floats.
    return int (cudaMemsetAsync (memory, value, bytes, on (stream)));
}

// tile is passed through to kk1 separately from g, and g.sharedBytes must match that tile, as
// geometry::convolution computes it.
void CudaRuntimeDevice::convolve (int32_t tile, const LaunchGeometry& g, DeviceStream s, const GA0& a) { launch::kk1 (tile, g, s, a); }
void CudaRuntimeDevice::reduceSplits (const LaunchGeometry& g, DeviceStream s, const GA0& a) { launch::kk2 (g, s, a); }

void CudaRuntimeDevice::downsample (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels,
                                    int32_t frames, int32_t factor, const float* weights, float* y)
{
    launch::kk3 (g, s, x, channels, frames, factor, weights, y);
}

void CudaRuntimeDevice::depthwise (const LaunchGeometry& g, DeviceStream s, const GA0& a) { launch::kk4 (g, s, a); }
void CudaRuntimeDevice::gateHidden (const LaunchGeometry& g, DeviceStream s, const GA1& a) { launch::kk5 (g, s, a); }
void CudaRuntimeDevice::gateOutput (const LaunchGeometry& g, DeviceStream s, const GA1& a) { launch::kk6 (g, s, a); }

void CudaRuntimeDevice::head (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames,
                              const float* weights, const float* bias, float* y)
{
    launch::kk7 (g, s, x, channels, frames, weights, bias, y);
}

void CudaRuntimeDevice::scale (const LaunchGeometry& g, DeviceStream s, const float* src, float* dst, float factor, int32_t n)
{
    launch::kk8 (g, s, src, dst, factor, n);
}

void CudaRuntimeDevice::probe (const LaunchGeometry& g, DeviceStream s, int32_t* flag) { launch::kk9 (g, s, flag); }
void CudaRuntimeDevice::nextState (const LaunchGeometry& g, DeviceStream s, const GA0& a) { launch::kk10 (g, s, a); }

void CudaRuntimeDevice::storeState (const LaunchGeometry& g, DeviceStream s, const GA0& a, float* const* stateOut)
{
    launch::kk11 (g, s, a, stateOut);
}
} // namespace Pellucida::gpu
