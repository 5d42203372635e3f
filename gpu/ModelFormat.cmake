# The shared table of model-format literals.
list(APPEND PELLUCIDA_GPU_SOURCES ModelFormat.cpp)
