# Host side of the GPU kernels that both backends share: launch records and the tile choice.
list(APPEND PELLUCIDA_GPU_SOURCES
  kernels/Tiles.cpp
)
