#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Pellucida
{
/** The parameter IDs shared by the processor, the saved state, presets and the editor. */
namespace ParameterIds
{
inline constexpr const char* mode = "mode";
inline constexpr const char* reduction = "reduction";
inline constexpr const char* outputGain = "outputgain";
inline constexpr const char* dualMono = "enable_dual_mono";
inline constexpr const char* power = "bypass";
inline constexpr const char* hostBypass = "host_bypass";
inline constexpr const char* autoGain = "autogain";
inline constexpr const char* inputTrim = "input_trim";
inline constexpr const char* outputTrim = "output_trim";
inline constexpr const char* mix = "mix";
inline constexpr const char* autoGainMode = "autogain_mode";
} // namespace ParameterIds

/** The eleven host parameters, in host order, each of them a FiniteParameter in front of the
    framework's parameter that does the work. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

std::unique_ptr<juce::AudioParameterChoice> makeModeParameter (int defaultIndex);
std::unique_ptr<juce::AudioParameterBool> makeDualMonoParameter (bool defaultValue);
std::unique_ptr<juce::AudioParameterBool> makePowerParameter (bool defaultValue);
std::unique_ptr<juce::AudioParameterBool> makeHostBypassParameter (bool defaultValue);

/** Output gain in dB to the 0..100 display number of the gain knob, as text. */
juce::String outputGainToText (float dB);
/** Display number text back to the output gain in dB. */
float textToOutputGain (const juce::String& text);

/** Signed dB text with one decimal, e.g. "+3.5 dB", "0.0 dB". */
juce::String trimToText (float dB);
/** The leading number, clamped to -18..18 dB. */
float textToTrim (const juce::String& text);

/** Percent text, e.g. "100 %". */
juce::String mixToText (float fraction);
/** The leading number as percent, clamped to 0..1. */
float textToMix (const juce::String& text);

/** dB to linear gain for the trims: 10^(dB/20), and exactly 0 at -100 dB or below. */
float trimDbToGain (float dB) noexcept;
} // namespace Pellucida
