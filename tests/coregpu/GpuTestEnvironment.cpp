// The process-wide GPU runtime of these tests gets the reference computation as its backend
// before its first use.
#include "EngineGpuTestSupport.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "gpu/runtime/EngineLog.h"
#include "gpu/runtime/GpuRuntime.h"

namespace Pellucida::enginegputest
{
gpu::ReferenceBackend* referenceBackend = nullptr;

namespace
{
class GpuEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
        if (const char* log = getenv ("PELLUCIDA_GPU_TEST_LOG"))
            gpu::setLogPath (log);
        auto backend = std::make_unique<gpu::ReferenceBackend>();
        referenceBackend = backend.get();
        gpu::GpuRuntime::useBackendForTests (std::move (backend));
    }
};

[[maybe_unused]] const auto* gpuEnvironment = testing::AddGlobalTestEnvironment (new GpuEnvironment());
} // namespace
} // namespace Pellucida::enginegputest
