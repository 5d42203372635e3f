# GPU runtime: backend interface, runtime, instances, worker and engine client.
# A backend's own fragment (cuda/Cuda.cmake, vulkan/Vulkan.cmake), included before this one,
# appends its sources and sets PELLUCIDA_GPU_HAS_CUDA / PELLUCIDA_GPU_HAS_VULKAN; without it the
# factory reports that the backend is not built.
if(NOT PELLUCIDA_GPU_HAS_CUDA)
  list(APPEND PELLUCIDA_GPU_SOURCES runtime/NoCudaBackend.cpp)
endif()
if(NOT PELLUCIDA_GPU_HAS_VULKAN)
  list(APPEND PELLUCIDA_GPU_SOURCES runtime/NoVulkanBackend.cpp)
endif()
list(APPEND PELLUCIDA_GPU_SOURCES
  runtime/EngineLog.cpp
  runtime/GpuRuntime.cpp
  runtime/GpuInstance.cpp
  runtime/GpuWorker.cpp
  runtime/GpuEngineClient.cpp
  reference/ReferenceBackend.cpp
)
