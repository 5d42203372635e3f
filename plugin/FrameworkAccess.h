#pragma once
// What the guard reaches inside the framework's VST3 wrapper: its factory, the processor behind a
// component, and the number of parameters a host may send changes for. The first three are
// defined in the wrapper itself (added by the build's patch of it, PatchedVst3Wrapper.cmake).
#include "plugin/Vst3Interfaces.h"

namespace juce
{
class AudioProcessor;
}

namespace Pellucida
{
/** The framework wrapper's own factory (its entry point, renamed by the build's patch of the
    wrapper so that the guard's GetPluginFactory is the one exported). */
Steinberg::IPluginFactory* frameworkPluginFactory();

/** The processor behind the framework's component `component` (null for any other object). */
juce::AudioProcessor* frameworkProcessor (Steinberg::FUnknown* component);

/** How many parameters the framework's component takes changes for: its processor's parameters
    and those the wrapper adds (bypass, program, MIDI controllers). 0 for any other object. */
Steinberg::int32 frameworkParameterCount (Steinberg::FUnknown* component);
} // namespace Pellucida

namespace Pellucida::vst3
{
/** The attribute of the message in which the framework's controller names itself (its address)
    to its component when the two are not connected directly. */
inline constexpr const char* frameworkControllerAttribute = "JuceVST3EditController";

/** Whether the plug-in's processor behind the framework's component refused the last state it was
    given (it then kept its settings). False when there is no such processor. */
bool processorRefusedLastState (FUnknown* component);
} // namespace Pellucida::vst3
