# Vulkan backend: loader and adapter gate, device set-up, shaders, self-test, models and dispatch.
# The shaders are GLSL compute shaders compiled at build time to SPIR-V 1.5, checked with
# spirv-val and embedded as constant words.
find_program(PELLUCIDA_GLSLANG glslangValidator REQUIRED)
find_program(PELLUCIDA_SPIRV_VAL spirv-val REQUIRED)

set(PELLUCIDA_VULKAN_SHADER_DIR "${CMAKE_CURRENT_LIST_DIR}/shaders" CACHE INTERNAL "GLSL sources of the Vulkan shaders")

# pellucida_compile_shader(<header variable> SOURCE <file.comp> NAME <array name>
#                          OUTPUT_DIR <folder> [DEFINES <NAME=VALUE>...] [INCLUDE_DIRS <folder>...])
# Compiles one compute shader for Vulkan 1.2 (SPIR-V 1.5), validates it and writes a header
# that holds `const uint32_t <name>[]`. Sets <header variable> to the header's path.
function(pellucida_compile_shader out_var)
  cmake_parse_arguments(ARG "" "SOURCE;NAME;OUTPUT_DIR" "DEFINES;INCLUDE_DIRS" ${ARGN})
  set(header "${ARG_OUTPUT_DIR}/${ARG_NAME}.h")
  set(binary "${ARG_OUTPUT_DIR}/${ARG_NAME}.spv")
  set(flags -V --target-env vulkan1.2 -I${PELLUCIDA_VULKAN_SHADER_DIR})
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND flags -I${dir})
  endforeach()
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND flags -D${define})
  endforeach()
  file(GLOB includes "${PELLUCIDA_VULKAN_SHADER_DIR}/*.glsl")
  add_custom_command(
    OUTPUT "${header}" "${binary}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ARG_OUTPUT_DIR}"
    COMMAND ${PELLUCIDA_GLSLANG} ${flags} -o "${binary}" "${ARG_SOURCE}"
    COMMAND ${PELLUCIDA_SPIRV_VAL} --target-env vulkan1.2 "${binary}"
    COMMAND ${PELLUCIDA_GLSLANG} ${flags} --vn ${ARG_NAME}_spv -o "${header}" "${ARG_SOURCE}"
    DEPENDS "${ARG_SOURCE}" ${includes}
    COMMENT "Compiling shader ${ARG_NAME}"
    VERBATIM)
  set(${out_var} "${header}" PARENT_SCOPE)
endfunction()

set(pellucida_vulkan_headers)
foreach(shader probe tiled_conv split_reduce downsample depthwise_conv gate_project gate_apply head
               state_capture state_store)
  pellucida_compile_shader(header
    SOURCE "${PELLUCIDA_VULKAN_SHADER_DIR}/${shader}.comp"
    NAME ${shader}
    OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/vulkan/shaders")
  list(APPEND pellucida_vulkan_headers "${header}")
endforeach()

set_source_files_properties(vulkan/ShaderLibrary.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${CMAKE_CURRENT_BINARY_DIR}/vulkan"
  OBJECT_DEPENDS "${pellucida_vulkan_headers}")

list(APPEND PELLUCIDA_GPU_SOURCES
  vulkan/VendorName.cpp
  vulkan/AdapterGate.cpp
  vulkan/VulkanLoader.cpp
  vulkan/VulkanResult.cpp
  vulkan/DeviceChoice.cpp
  vulkan/ShaderLibrary.cpp
  vulkan/VulkanDevice.cpp
  vulkan/SelfTest.cpp
  vulkan/VulkanTestSeam.cpp
  vulkan/ModelLayout.cpp
  vulkan/ForwardPass.cpp
  vulkan/VulkanBackend.cpp
  ${pellucida_vulkan_headers}
)
set(PELLUCIDA_GPU_HAS_VULKAN ON)

# The test seam's installer, linked only by test programs (see VulkanTestSeam.h).
set(PELLUCIDA_VULKAN_TEST_SEAM_SOURCES "${CMAKE_CURRENT_LIST_DIR}/testing/InstallVulkanTestSeam.cpp")
