# The framework's VST3 wrapper, compiled from a patched copy in the build folder (the installed
# framework sources stay as they are). The changes, each a few lines:
# - its factory entry point is no longer the exported GetPluginFactory but
#   Pellucida::frameworkPluginFactory, which the guard's GetPluginFactory (GuardedFactory.cpp) wraps,
#   so that every object the host gets passes through the guard; beside it, two small functions
#   through which the guard reaches what only the wrapper knows: the processor behind a component
#   and the number of parameters a host may send changes for (FrameworkAccess.h);
# - an editor view removes only the registration of the host's run loop that it made itself, once.
#   The wrapper keeps the run loops of the open editors in a multiset and erased the run loop by
#   value, which removed the entries of every other editor given the same run loop (as hosts do),
#   and a view's removed() called twice (or without attached()) erased another editor's entry: in
#   both cases their windows stopped taking events until reopened. This lies inside the wrapper's
#   private event handler and editor view, which no object in front of the wrapper can reach more
#   simply.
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
  # The entry point, and the guard's two ways into the wrapper.
  pellucida_replace_once(text
    "extern \"C\" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()"
    "namespace Pellucida
{
IPluginFactory* frameworkPluginFactory();
AudioProcessor* frameworkProcessor (FUnknown* component);
int32 frameworkParameterCount (FUnknown* component);
}

AudioProcessor* Pellucida::frameworkProcessor (FUnknown* component)
{
    VSTComSmartPtr<JuceVST3Component> wrapper;
    return wrapper.loadFrom (component) ? &wrapper->getPluginInstance() : nullptr;
}

int32 Pellucida::frameworkParameterCount (FUnknown* component)
{
    VSTComSmartPtr<JuceAudioProcessor> parameters;
    if (! parameters.loadFrom (component))
        return 0;
   #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS
    // and the controller's parameter for each MIDI controller number of the 16 channels
    return parameters->getParamIDs().size() + 16 * Vst::kCountCtrlNumber;
   #else
    return parameters->getParamIDs().size();
   #endif
}

IPluginFactory* Pellucida::frameworkPluginFactory()"
    "${original}")
  # The event handler takes and gives back one registration of a run loop at a time.
  pellucida_replace_once(text
    "    void registerHandlerForFrame (IPlugFrame* plugFrame)
    {
        if (auto* runLoop = getRunLoopFromFrame (plugFrame))
        {
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.insert (runLoop); });
            updateCurrentMessageThread();
        }
    }

    void unregisterHandlerForFrame (IPlugFrame* plugFrame)
    {
        if (auto* runLoop = getRunLoopFromFrame (plugFrame))
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });
    }"
    "    /** Registers the frame's run loop once more; the run loop registered (null for none). */
    Steinberg::Linux::IRunLoop* registerHandlerForFrame (IPlugFrame* plugFrame)
    {
        auto* runLoop = getRunLoopFromFrame (plugFrame);
        if (runLoop != nullptr)
        {
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.insert (runLoop); });
            updateCurrentMessageThread();
        }
        return runLoop;
    }

    /** Removes one registration of `runLoop` (other editors may share the same run loop). */
    void unregisterRunLoop (Steinberg::Linux::IRunLoop* runLoop)
    {
        refreshAttachedEventLoop ([this, runLoop]
        {
            if (const auto it = hostRunLoops.find (runLoop); it != hostRunLoops.end())
                hostRunLoops.erase (it);
        });
    }"
    "${original}")
  # Each editor view gives back only the registration it made, once.
  pellucida_replace_once(text
    "            eventHandler->registerHandlerForFrame (plugFrame);"
    "            if (registeredRunLoop == nullptr)
                registeredRunLoop = eventHandler->registerHandlerForFrame (plugFrame);"
    "${original}")
  pellucida_replace_once(text
    "            eventHandler->unregisterHandlerForFrame (plugFrame);"
    "            if (registeredRunLoop != nullptr)
                eventHandler->unregisterRunLoop (std::exchange (registeredRunLoop, nullptr));"
    "${original}")
  pellucida_replace_once(text
    "        SharedResourcePointer<EventHandler> eventHandler;"
    "        SharedResourcePointer<EventHandler> eventHandler;
        Steinberg::Linux::IRunLoop* registeredRunLoop = nullptr; // this view's registration"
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
