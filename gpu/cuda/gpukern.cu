// The GPU kernels of the CUDA backend. Each kernel maps its thread to one output value and
// calls the arithmetic in KernelBodies.h; only the tiled convolution adds work of its own,
// staging the input tile of its split in shared memory.

#include "gpu/cuda/KernelBodies.h"
#include "gpu/cuda/KernelLaunch.h"

#include <cuda_runtime.h>

namespace Pellucida::gpu
{
namespace
{
__device__ __forceinline__ int64_t elementIndex()
{
    return int64_t (blockIdx.x) * blockDim.x + threadIdx.x;
}

/** Writes 1 through the pointer: proves that device code runs. */
__global__ void kk9 (int* p)
{
    if (p != nullptr)
        *p = 1;
}
} // namespace

template <int Tile>
__global__ void kk1 (GA0 a)
{
    extern __shared__ float tileInput[];
    const int32_t split = int32_t (blockIdx.x) / a.timeTiles;
    const int32_t firstFrame = (int32_t (blockIdx.x) % a.timeTiles) * Tile;
    const int32_t stream = int32_t (blockIdx.z);
    const int32_t firstChannel = split * a.chunk;
    const int32_t channels = min (a.chunk, a.inChannels - firstChannel);
    const int32_t width = Tile + a.kernel - 1;

    for (int32_t i = int32_t (threadIdx.x); i < channels * width; i += int32_t (blockDim.x))
    {
        const int32_t c = i / width, j = i % width;
        tileInput[i] = kernels::layerInput (a, stream, firstChannel + c, firstFrame - (a.kernel - 1) + j);
    }
    __syncthreads();

    for (int32_t i = int32_t (threadIdx.x); i < kernels::convolutionChannels * Tile; i += int32_t (blockDim.x))
    {
        const int32_t o = int32_t (blockIdx.y) * kernels::convolutionChannels + i / Tile;
        const int32_t local = i % Tile;
        const int32_t t = firstFrame + local;
        if (o >= a.outChannels || t >= a.frames)
            continue;
        kernels::convolveOutput (a, stream, int32_t (gridDim.z), split, o, t, [&] (int32_t c, int32_t k) {
            return tileInput[(c - firstChannel) * width + local + k];
        });
    }
}

template __global__ void kk1<8> (GA0);
template __global__ void kk1<16> (GA0);
template __global__ void kk1<32> (GA0);

__global__ void kk2 (GA0 a)
{
    kernels::reduceSplitsElement (a, int32_t (blockIdx.y), int32_t (gridDim.y), elementIndex());
}

__global__ void kk3 (const float* x, int channels, int frames, int factor, const float* w, float* y)
{
    kernels::downsampleElement (x, channels, frames, factor, w, y, int32_t (blockIdx.y), elementIndex());
}

__global__ void kk4 (GA0 a)
{
    kernels::depthwiseElement (a, int32_t (blockIdx.y), elementIndex());
}

__global__ void kk5 (GA1 a)
{
    const int32_t t = int32_t (blockIdx.x) * kernels::gateFrames + int32_t (threadIdx.x) % kernels::gateFrames;
    const int32_t h = int32_t (blockIdx.y) * kernels::gateUnits + int32_t (threadIdx.x) / kernels::gateFrames;
    kernels::gateHiddenElement (a, int32_t (blockIdx.z), t, h);
}

__global__ void kk6 (GA1 a)
{
    kernels::gateOutputElement (a, int32_t (blockIdx.y), elementIndex());
}

__global__ void kk7 (const float* x, int channels, int frames, const float* w, const float* b, float* y)
{
    kernels::headElement (x, channels, frames, w, b, y, int32_t (blockIdx.y), elementIndex());
}

__global__ void kk8 (const float* src, float* dst, float factor, int n)
{
    kernels::scaleElement (src, dst, factor, n, elementIndex());
}

__global__ void kk10 (GA0 a)
{
    kernels::nextStateElement (a, int32_t (blockIdx.y), elementIndex());
}

__global__ void kk11 (GA0 a, float* const* stateOut)
{
    kernels::storeStateElement (a, stateOut, int32_t (blockIdx.y), elementIndex());
}

namespace launch
{
namespace
{
dim3 grid (const LaunchGeometry& g)
{
    return dim3 (g.gridX, g.gridY, g.gridZ);
}

cudaStream_t on (DeviceStream s)
{
    return static_cast<cudaStream_t> (s);
}
} // namespace

void kk1 (int32_t tile, const LaunchGeometry& g, DeviceStream s, const GA0& a)
{
    if (tile == 32)
        gpu::kk1<32><<<grid (g), g.threads, g.sharedBytes, on (s)>>> (a);
    else if (tile == 16)
        gpu::kk1<16><<<grid (g), g.threads, g.sharedBytes, on (s)>>> (a);
    else
        gpu::kk1<8><<<grid (g), g.threads, g.sharedBytes, on (s)>>> (a);
}

void kk2 (const LaunchGeometry& g, DeviceStream s, const GA0& a)
{
    gpu::kk2<<<grid (g), g.threads, 0, on (s)>>> (a);
}

void kk3 (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames, int32_t factor,
          const float* w, float* y)
{
    gpu::kk3<<<grid (g), g.threads, 0, on (s)>>> (x, channels, frames, factor, w, y);
}

void kk4 (const LaunchGeometry& g, DeviceStream s, const GA0& a)
{
    gpu::kk4<<<grid (g), g.threads, 0, on (s)>>> (a);
}

void kk5 (const LaunchGeometry& g, DeviceStream s, const GA1& a)
{
    gpu::kk5<<<grid (g), g.threads, 0, on (s)>>> (a);
}

void kk6 (const LaunchGeometry& g, DeviceStream s, const GA1& a)
{
    gpu::kk6<<<grid (g), g.threads, 0, on (s)>>> (a);
}

void kk7 (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames, const float* w,
          const float* b, float* y)
{
    gpu::kk7<<<grid (g), g.threads, 0, on (s)>>> (x, channels, frames, w, b, y);
}

void kk8 (const LaunchGeometry& g, DeviceStream s, const float* src, float* dst, float factor, int32_t n)
{
    gpu::kk8<<<grid (g), g.threads, 0, on (s)>>> (src, dst, factor, n);
}

void kk9 (const LaunchGeometry& g, DeviceStream s, int32_t* flag)
{
    gpu::kk9<<<grid (g), g.threads, 0, on (s)>>> (flag);
}

void kk10 (const LaunchGeometry& g, DeviceStream s, const GA0& a)
{
    gpu::kk10<<<grid (g), g.threads, 0, on (s)>>> (a);
}

void kk11 (const LaunchGeometry& g, DeviceStream s, const GA0& a, float* const* stateOut)
{
    gpu::kk11<<<grid (g), g.threads, 0, on (s)>>> (a, stateOut);
}
} // namespace launch
} // namespace Pellucida::gpu
