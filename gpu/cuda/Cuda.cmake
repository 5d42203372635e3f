# CUDA backend. Its host logic is plain C++ and always compiled, so that tests can drive it
# through a CPU device layer; the layer over the CUDA runtime, the kernels and the factory are
# built only with nvcc (cmake/Cuda.cmake), and the CUDA runtime is linked statically.
list(APPEND PELLUCIDA_GPU_SOURCES
  cuda/CudaBackend.cpp
  cuda/CudaPass.cpp
  cuda/CudaModel.cpp
  cuda/KernelGeometry.cpp
)
if(PELLUCIDA_HAVE_CUDA)
  list(APPEND PELLUCIDA_GPU_SOURCES
    cuda/CudaRuntimeDevice.cpp
    cuda/CreateCudaBackend.cpp
    cuda/gpukern.cu
  )
  set_source_files_properties(cuda/CudaRuntimeDevice.cpp PROPERTIES INCLUDE_DIRECTORIES "${CUDAToolkit_INCLUDE_DIRS}")
  set(PELLUCIDA_GPU_HAS_CUDA ON)
  cmake_language(DEFER CALL target_link_libraries pellucida_gpu_impl PUBLIC CUDA::cudart_static)
endif()
