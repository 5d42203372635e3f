# The ONNX Runtime model wrappers: the hypernetwork and the recurrent effect network.
list(APPEND PELLUCIDA_CORE_BASE_SOURCES
  OrtModelSupport.cpp
  OrtHyperModel.cpp
  OrtAudioModel.cpp
)
