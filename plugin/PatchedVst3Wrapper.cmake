# The framework's VST3 wrapper, compiled from a patched copy in the build folder (the installed
# framework sources stay as they are). Two changes, each a few lines:
# - its factory entry point is no longer the exported GetPluginFactory but
#   Pellucida::frameworkPluginFactory, which the guard's GetPluginFactory (GuardedFactory.cpp) wraps,
#   so that every object the host gets passes through the guard;
# - an editor that closes removes only its own registration of the host's run loop. The wrapper
#   keeps the run loops of the open editors in a multiset and erased the run loop by value, which
#   removed the entries of every other editor given the same run loop (as hosts do), so their
#   windows stopped taking events until reopened. This is a one-line fault inside the wrapper's
#   private event handler, which no object in front of the wrapper can reach more simply.
# Each replaced text must be found exactly once: a framework version whose wrapper differs stops
# the configuration here rather than building an unpatched wrapper.

# Replaces `from` by `to` in the variable named `text_var`; `from` must occur exactly once.
function(pellucida_replace_once text_var from to original)
  string(FIND "${${text_var}}" "${from}" first)
  string(FIND "${${text_var}}" "${from}" final REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL final)
    message(FATAL_ERROR "The framework's VST3 wrapper (${original}) does not hold this text exactly once, so it cannot be patched: ${from}")
  endif()
  string(REPLACE "${from}" "${to}" result "${${text_var}}")
  set(${text_var} "${result}" PARENT_SCOPE)
endfunction()

function(pellucida_patch_vst3_wrapper plugin_target wrapper_target)
  get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  set(client "${module_path}/juce_audio_plugin_client")
  set(original "${client}/VST3/juce_VST3_Wrapper.cpp")
  set(patched_dir "${CMAKE_CURRENT_BINARY_DIR}/patched_vst3_wrapper")
  set(patched "${patched_dir}/juce_VST3_Wrapper.cpp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")

  file(READ "${original}" text)
  pellucida_replace_once(text
    "extern \"C\" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()"
    "namespace Pellucida { IPluginFactory* frameworkPluginFactory(); }\nIPluginFactory* Pellucida::frameworkPluginFactory()"
    "${original}")
  pellucida_replace_once(text
    "refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });"
    "refreshAttachedEventLoop ([this, runLoop]\n            {\n                // Only this editor's entry: other editors may share the same run loop.\n                if (const auto it = hostRunLoops.find (runLoop); it != hostRunLoops.end())\n                    hostRunLoops.erase (it);\n            });"
    "${original}")

  file(MAKE_DIRECTORY "${patched_dir}")
  # Written through a scratch file so that the copy changes (and recompiles) only when its text does.
  file(WRITE "${patched}.new" "${text}")
  configure_file("${patched}.new" "${patched}" COPYONLY)
  file(REMOVE "${patched}.new")

  # The wrapper's own relative includes ("../utility/...") resolve against the original folder.
  get_target_property(sources juce::juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
  list(FILTER sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
  set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${sources})
  target_sources(${wrapper_target} PRIVATE "${patched}")
  set_source_files_properties("${patched}" PROPERTIES INCLUDE_DIRECTORIES "${client}/VST3")
endfunction()
