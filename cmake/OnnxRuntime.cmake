# ONNX Runtime as unpacked by scripts/setup. Nothing links the library: the
# plug-in loads it at run time and calls it through its API table only.
set(PELLUCIDA_ORT_DIR "${CMAKE_SOURCE_DIR}/third_party/onnxruntime" CACHE PATH "Unpacked ONNX Runtime")
set(PELLUCIDA_ORT_LIBRARY "${PELLUCIDA_ORT_DIR}/lib/libonnxruntime.so")
if(NOT EXISTS "${PELLUCIDA_ORT_DIR}/include/onnxruntime_cxx_api.h" OR NOT EXISTS "${PELLUCIDA_ORT_LIBRARY}")
  message(FATAL_ERROR "ONNX Runtime not found in ${PELLUCIDA_ORT_DIR}: run scripts/setup first")
endif()

add_library(pellucida_ort_headers INTERFACE)
target_include_directories(pellucida_ort_headers SYSTEM INTERFACE "${PELLUCIDA_ORT_DIR}/include")
# Every call goes through the table fetched at load time.
target_compile_definitions(pellucida_ort_headers INTERFACE ORT_API_MANUAL_INIT)

# Name of the runtime inside the bundle's Frameworks folder.
set(PELLUCIDA_ORT_BUNDLE_NAME "fxcore_pellucida.so")
