#include "gpu/runtime/BackendFactories.h"

namespace Pellucida::gpu
{
// Compiled only into builds without the CUDA backend.
std::unique_ptr<Backend> createCudaBackend (std::string& error)
{
    error = "not built with CUDA support";
    return nullptr;
}
} // namespace Pellucida::gpu
