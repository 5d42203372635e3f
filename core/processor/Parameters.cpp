/*
 * Builds the processor's parameter layout, each parameter wrapped in FiniteParameter, together
 * with the text conversions they use. The gain knob shows a 0–100 number mapped piecewise-linearly
 * from the percent of its -30..+30 dB range. The trims show signed dB to one decimal, and mix
 * shows whole percent. Each text parser clamps its result into its parameter's range.
 */
#include "core/processor/Parameters.h"

#include "core/processor/FiniteParameter.h"

#include <algorithm>
#include <cmath>

namespace Pellucida
{
namespace
{
// The gain knob's display scale: percent of the dB range (A) against the display number (B).
constexpr double scalePercent[7] = { 0.0, 15.6, 25.8, 33.1, 41.1, 50.0, 100.0 };
// Paired entry by entry with scalePercent; both rise strictly, so each segment has a nonzero width
// and the interpolation never divides by zero.
constexpr double scaleNumber[7] = { 0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 100.0 };

constexpr float gainMinDb = -30.0f;
constexpr float gainMaxDb = 30.0f;
constexpr float trimLimitDb = 18.0f;

// Every parameter uses version hint 0.
juce::ParameterID pid (const char* id) { return { id, 0 }; }

/** The processor's parameters hold only finite values (see FiniteParameter). */
std::unique_ptr<FiniteParameter> finite (std::unique_ptr<juce::RangedAudioParameter> parameter)
{
    return std::make_unique<FiniteParameter> (std::move (parameter));
}

// Example: 0 dB gives p = 50, which lands in the segment 41.1..50 and shows 50. The default of
// -5.34 dB gives p = 41.1, which maps to 40.
double displayNumberForGain (double dB)
{
    const double p = (dB - gainMinDb) / (gainMaxDb - gainMinDb) * 100.0;
    if (p <= 0.0)
        return 0.0;
    for (int k = 1; k < 7; ++k)
        if (p <= scalePercent[k])
            return scaleNumber[k - 1] + (scaleNumber[k] - scaleNumber[k - 1]) * (p - scalePercent[k - 1])
                                            / (scalePercent[k] - scalePercent[k - 1]);
    return 100.0;
}
} // namespace

// Anything at or below -100 dB is exact silence. Otherwise the result is 10^(dB/20), for example
// +6 dB ≈ 1.995 and -18 dB ≈ 0.126.
float trimDbToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB * 0.05f);
}

juce::String outputGainToText (float dB)
{
    return juce::String (static_cast<int> (std::rint (displayNumberForGain (dB))));
}

// The inverse of displayNumberForGain. "50" gives p = 50, which is 0 dB, and "20" gives p = 25.8,
// which is -14.52 dB. Text that is not a number reads as 0, which gives -30 dB, and numbers above
// 100 give +30 dB.
float textToOutputGain (const juce::String& text)
{
    double a = text.getDoubleValue();
    if (a < 0.0)
        return gainMinDb;
    a = std::min (a, 100.0);
    if (a <= 0.0)
        return gainMinDb;
    for (int k = 1; k < 7; ++k)
    {
        if (a <= scaleNumber[k])
        {
            const double p = scalePercent[k - 1] + (scalePercent[k] - scalePercent[k - 1]) * (a - scaleNumber[k - 1])
                                                       / (scaleNumber[k] - scaleNumber[k - 1]);
            // Percent to dB: 60 is the dB span and -30 the lower end of the gain range.
            return static_cast<float> (p * 60.0 / 100.0 - 30.0);
        }
    }
    return gainMaxDb;
}

juce::String trimToText (float dB)
{
    // Rounds to a tenth, so 3.14 gives "+3.1 dB". -0.04 rounds to -0.0, which the next line turns
    // into a plain 0 so that it prints "0.0 dB".
    float v = std::round (dB * 10.0f) / 10.0f;
    if (v == 0.0f)
        v = 0.0f; // no "-0.0"
    return (v > 0.0f ? "+" : "") + juce::String (v, 1) + " dB";
}

// getFloatValue reads only the leading number, so a trailing " dB" is ignored. The result is
// clamped to ±18 dB.
float textToTrim (const juce::String& text)
{
    return juce::jlimit (-trimLimitDb, trimLimitDb, text.getFloatValue());
}

// 0.456 gives lround(45.6) = 46, shown as "46 %".
juce::String mixToText (float fraction)
{
    return juce::String (static_cast<int> (std::lround (fraction * 100.0f))) + " %";
}

// "46 %" gives 0.46. Values past the ends are clamped, so "150" gives 1.
float textToMix (const juce::String& text)
{
    return juce::jlimit (0.0f, 1.0f, text.getFloatValue() / 100.0f);
}

std::unique_ptr<juce::AudioParameterChoice> makeModeParameter (int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (pid (ParameterIds::mode), "Mode", juce::StringArray { "Comp", "Limit" },
                                                         defaultIndex);
}

std::unique_ptr<juce::AudioParameterBool> makeDualMonoParameter (bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (pid (ParameterIds::dualMono), "Enable Dual-Mono", defaultValue);
}

std::unique_ptr<juce::AudioParameterBool> makePowerParameter (bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (pid (ParameterIds::power), "Power", defaultValue);
}

std::unique_ptr<juce::AudioParameterBool> makeHostBypassParameter (bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (pid (ParameterIds::hostBypass), "Bypass", defaultValue);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using FloatAttributes = juce::AudioParameterFloatAttributes;

    const auto trimAttributes = FloatAttributes()
                                    .withStringFromValueFunction ([] (float v, int) { return trimToText (v); })
                                    .withValueFromStringFunction ([] (const juce::String& t) { return textToTrim (t); });

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Mode starts at index 0, "Comp".
    layout.add (finite (makeModeParameter (0)));
    layout.add (finite (std::make_unique<Float> (pid (ParameterIds::reduction), "Reduction",
                                                 juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f), 60.0f, FloatAttributes())));
    // The default of -5.34 dB is shown as 40 on the knob.
    layout.add (finite (std::make_unique<Float> (pid (ParameterIds::outputGain), "Gain", juce::NormalisableRange<float> (gainMinDb, gainMaxDb, 0.1f),
                                                 -5.34f,
                                                 FloatAttributes()
                                                     .withStringFromValueFunction ([] (float v, int) { return outputGainToText (v); })
                                                     .withValueFromStringFunction ([] (const juce::String& t) { return textToOutputGain (t); }))));
    layout.add (finite (makeDualMonoParameter (true)));
    layout.add (finite (makePowerParameter (true)));
    layout.add (finite (makeHostBypassParameter (false)));
    // Auto gain is hidden from host automation.
    layout.add (finite (std::make_unique<juce::AudioParameterBool> (pid (ParameterIds::autoGain), "Auto Gain", false,
                                                                    juce::AudioParameterBoolAttributes().withAutomatable (false))));
    layout.add (finite (std::make_unique<Float> (pid (ParameterIds::inputTrim), "Input Trim",
                                                 juce::NormalisableRange<float> (-trimLimitDb, trimLimitDb, 0.1f), 0.0f, trimAttributes)));
    layout.add (finite (std::make_unique<Float> (pid (ParameterIds::outputTrim), "Output Trim",
                                                 juce::NormalisableRange<float> (-trimLimitDb, trimLimitDb, 0.1f), 0.0f, trimAttributes)));
    layout.add (finite (std::make_unique<Float> (pid (ParameterIds::mix), "Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 1.0f,
                                                 FloatAttributes()
                                                     .withStringFromValueFunction ([] (float v, int) { return mixToText (v); })
                                                     .withValueFromStringFunction ([] (const juce::String& t) { return textToMix (t); }))));
    // Defaults to index 2, "Snap". Like auto gain, it is not automatable.
    layout.add (finite (std::make_unique<juce::AudioParameterChoice> (pid (ParameterIds::autoGainMode), "Auto Gain Mode",
                                                                      juce::StringArray { "Track", "Static", "Snap" }, 2,
                                                                      juce::AudioParameterChoiceAttributes().withAutomatable (false))));
    return layout;
}
} // namespace Pellucida
