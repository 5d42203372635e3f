# Model description, ONNX model reader and the reference computation of the effect network.
list(APPEND PELLUCIDA_GPU_SOURCES
  model/ModelDesc.cpp
  model/CausalMemory.cpp
  model/OnnxGraph.cpp
  model/OnnxReader.cpp
  model/FixedTensors.cpp
  model/ReferenceNetwork.cpp
)
