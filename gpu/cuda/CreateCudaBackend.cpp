/*
 * Creates a CUDA backend on a runtime device, returning null with the reason in error when device
 * initialisation fails.
 */
#include "gpu/cuda/CudaBackend.h"
#include "gpu/cuda/CudaRuntimeDevice.h"
#include "gpu/runtime/BackendFactories.h"

namespace Pellucida::gpu
{
std::unique_ptr<Backend> createCudaBackend (std::string& error)
{
    auto backend = std::make_unique<CudaBackend> (std::make_unique<CudaRuntimeDevice>());
    if (! backend->initCudaDevice (error))
        return nullptr;
    return backend;
}
} // namespace Pellucida::gpu
