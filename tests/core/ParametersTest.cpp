/*
 * Checks the host-facing parameter layout of the processor: how each parameter turns plain values
 * into display text and back, the display scale of the output gain on its own, the defaults,
 * order, names and automation flags of a new instance, and the trims' decibel-to-gain conversion.
 * The helpers use the parameter objects the way a host does. A plain value is converted to the
 * 0..1 range before text is asked for, and parsed text comes back as 0..1 and is converted to
 * plain. Each test builds its own processor, so no state carries over between tests.
 */
#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"

#include <gtest/gtest.h>

using namespace Pellucida;

namespace
{
// Looks a parameter up by id in the processor's state. The id must name a parameter of the layout;
// the check reports a missing one with its id.
juce::RangedAudioParameter& parameter (PellucidaProcessor& p, const char* id)
{
    auto* param = p.valueTreeState.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}

// getText takes a 0..1 value, so the plain value is normalised first. For example, outputgain at 0
// dB gives "50".
juce::String textFor (PellucidaProcessor& p, const char* id, float plain)
{
    auto& param = parameter (p, id);
    return param.getText (param.convertTo0to1 (plain), 0);
}

// getValueForText yields a 0..1 value, which convertFrom0to1 maps back into the parameter's range.
// Text past either end therefore lands on that end in the cases below.
float plainFor (PellucidaProcessor& p, const char* id, const juce::String& text)
{
    auto& param = parameter (p, id);
    return param.convertFrom0to1 (param.getValueForText (text));
}
} // namespace

TEST (Parameters, ValueToTextThroughTheHostFacingParameters)
{
    PellucidaProcessor p;
    struct Case { const char* id; float value; const char* text; };
    // Output gain shows on a 0..100 scale: -30 dB is 0, 0 dB is 50, +30 dB is 100, and -5.34 dB is
    // 40. Trims show one decimal, a sign and " dB", so -0.04 rounds to "0.0 dB" with no minus. Mix
    // shows its 0..1 value as a whole percentage. Choice parameters show their item names.
    const Case cases[] = {
        { "outputgain", -30.0f, "0" },   { "outputgain", -5.34f, "40" }, { "outputgain", 0.0f, "50" },
        { "outputgain", 10.0f, "67" },   { "outputgain", 30.0f, "100" }, { "outputgain", -28.2f, "2" },
        { "input_trim", 0.0f, "0.0 dB" }, { "input_trim", 3.45f, "+3.5 dB" }, { "output_trim", -2.0f, "-2.0 dB" },
        { "output_trim", -0.04f, "0.0 dB" }, { "input_trim", 18.0f, "+18.0 dB" },
        { "mix", 1.0f, "100 %" },        { "mix", 0.0f, "0 %" },         { "mix", 0.25f, "25 %" },
        { "reduction", 60.0f, "60" },    { "reduction", 0.0f, "0" },
        { "mode", 0.0f, "Comp" },        { "mode", 1.0f, "Limit" },
        { "autogain_mode", 0.0f, "Track" }, { "autogain_mode", 1.0f, "Static" }, { "autogain_mode", 2.0f, "Snap" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textFor (p, c.id, c.value), c.text) << c.id << " " << c.value;
}

TEST (Parameters, TextToValueThroughTheHostFacingParameters)
{
    PellucidaProcessor p;
    struct Case { const char* id; const char* text; float value; float tolerance; };
    // Text outside a range lands on its end: "-3" and "150" give -30 and +30 dB, "25" and "-40 dB"
    // on the trims give +18 and -18, and mix takes "150" and "-5" as 1 and 0. Text with no number
    // gives the gain's lowest value. The 0.051 tolerance covers the gain's 0.1 dB step, which
    // moves a value by up to 0.05.
    const Case cases[] = {
        { "outputgain", "50", 0.0f, 0.051f },   { "outputgain", "40", -5.34f, 0.051f },
        { "outputgain", "0", -30.0f, 0.0f },    { "outputgain", "-3", -30.0f, 0.0f },
        { "outputgain", "150", 30.0f, 0.0f },   { "outputgain", "no number", -30.0f, 0.0f },
        { "input_trim", "25", 18.0f, 0.0f },    { "input_trim", "-40 dB", -18.0f, 0.0f },
        { "output_trim", "+3.5 dB", 3.5f, 0.051f },
        { "mix", "150", 1.0f, 0.0f },           { "mix", "-5", 0.0f, 0.0f }, { "mix", "42 %", 0.42f, 0.0006f },
        { "reduction", "75", 75.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (plainFor (p, c.id, c.text), c.value, c.tolerance) << c.id << " '" << c.text << "'";
}

TEST (Parameters, OutputGainScaleBeforeHostQuantisation)
{
    // The display scale itself, without the parameter's 0.1 dB step.
    EXPECT_FLOAT_EQ (textToOutputGain ("50"), 0.0f);
    // Without the step, 40 maps to -5.34 dB exactly; through the parameter it rounds to -5.3 dB.
    EXPECT_NEAR (textToOutputGain ("40"), -5.34f, 1e-4f);
    // Display 10 gives 15.6 * 0.6 - 30 = -20.64 dB. Display 75 lies halfway between 50 and 100 and
    // gives 15 dB, halfway between 0 and 30.
    EXPECT_NEAR (textToOutputGain ("10"), 15.6f * 0.6f - 30.0f, 1e-4f);
    EXPECT_NEAR (textToOutputGain ("75"), 15.0f, 1e-4f);
    EXPECT_EQ (outputGainToText (-5.34f), "40");
}

TEST (Parameters, NewInstanceDefaultsOrderAndAutomation)
{
    PellucidaProcessor p;
    struct Expected { const char* id; const char* name; float value; bool automatable; };
    // Listed in the order getParameters returns them. autogain and autogain_mode are the only ones
    // a host cannot automate.
    const Expected expected[] = {
        { "mode", "Mode", 0.0f, true },
        { "reduction", "Reduction", 60.0f, true },
        { "outputgain", "Gain", -5.34f, true },
        { "enable_dual_mono", "Enable Dual-Mono", 1.0f, true },
        { "bypass", "Power", 1.0f, true },
        { "host_bypass", "Bypass", 0.0f, true },
        { "autogain", "Auto Gain", 0.0f, false },
        { "input_trim", "Input Trim", 0.0f, true },
        { "output_trim", "Output Trim", 0.0f, true },
        { "mix", "Mix", 1.0f, true },
        { "autogain_mode", "Auto Gain Mode", 2.0f, false },
    };

    const auto& params = p.getParameters();
    // The loop below indexes expected[] by position, so an added or moved parameter fails on this
    // count or on its id.
    ASSERT_EQ (params.size(), 11);
    for (int i = 0; i < 11; ++i)
    {
        // getParameters returns base pointers. The cast reaches the id and the range, and a
        // parameter of any other kind fails here.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), expected[i].id);
        EXPECT_EQ (param->getName (100), expected[i].name);
        // The 0.1 dB step of the gain puts its -5.34 dB default on -5.3 dB (display "40" either way).
        EXPECT_NEAR (p.valueTreeState.getRawParameterValue (expected[i].id)->load(), expected[i].value, 0.05f) << expected[i].id;
        EXPECT_EQ (param->isAutomatable(), expected[i].automatable) << expected[i].id;
        EXPECT_EQ (param->getVersionHint(), 0);
        EXPECT_EQ (param->getLabel(), "");
    }
    // Hosts are given host_bypass, not the parameter named "Power", as the bypass.
    EXPECT_EQ (p.getBypassParameter(), p.valueTreeState.getParameter ("host_bypass"));
}

TEST (Parameters, TrimGainIsZeroAtMinus100AndBelow)
{
    EXPECT_FLOAT_EQ (trimDbToGain (0.0f), 1.0f);
    // 6 dB is 10^(6/20), about 1.99526. At -100 dB and below the gain is exactly 0, not a tiny
    // positive factor.
    EXPECT_NEAR (trimDbToGain (6.0f), 1.99526f, 1e-4f);
    EXPECT_EQ (trimDbToGain (-100.0f), 0.0f);
    EXPECT_EQ (trimDbToGain (-200.0f), 0.0f);
}
