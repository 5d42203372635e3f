#pragma once

#include "gpu/cuda/CudaDevice.h"

namespace Pellucida::gpu::launch
{
// Host entry points of the kernels in gpukern.cu: each launches one kernel on a CUDA stream
// with the given geometry and returns at once; errors show in the runtime's last error.
void kk1 (int32_t tile, const LaunchGeometry& g, DeviceStream s, const GA0& a);
void kk2 (const LaunchGeometry& g, DeviceStream s, const GA0& a);
void kk3 (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames, int32_t factor,
          const float* w, float* y);
void kk4 (const LaunchGeometry& g, DeviceStream s, const GA0& a);
void kk5 (const LaunchGeometry& g, DeviceStream s, const GA1& a);
void kk6 (const LaunchGeometry& g, DeviceStream s, const GA1& a);
void kk7 (const LaunchGeometry& g, DeviceStream s, const float* x, int32_t channels, int32_t frames, const float* w,
          const float* b, float* y);
void kk8 (const LaunchGeometry& g, DeviceStream s, const float* src, float* dst, float factor, int32_t n);
void kk9 (const LaunchGeometry& g, DeviceStream s, int32_t* flag);
void kk10 (const LaunchGeometry& g, DeviceStream s, const GA0& a);
void kk11 (const LaunchGeometry& g, DeviceStream s, const GA0& a, float* const* stateOut);
} // namespace Pellucida::gpu::launch
