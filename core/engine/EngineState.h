#pragma once

#include <cstdint>

namespace Pellucida
{
/** The engine status shown to the user. */
enum class EngineState : int32_t
{
    noGpu = 0,                   // no GPU engine in this process
    gpuBlockSizeUnsupported = 1, // GPU engine present, but no instance or not in use for this block size
    gpuActive = 2,               // GPU path in use
    gpuFallback = 3,             // GPU path chosen, client degraded: the CPU runs until the retry
    gpuOff = 4                   // the GPU path could run but the user switched it off
};
} // namespace Pellucida
