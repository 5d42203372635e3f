// The eleven parameters as a VST3 host sees them: order, IDs, names, steps, defaults, the texts
// the plug-in shows for them and whether hosts may automate them.
//
// A VST3 host gets no value range from the plug-in, only normalised values and the plug-in's
// own value texts; the texts at the ends and at the default are what tells the ranges here.
#include "BundleLoading.h"

#include <vector>

namespace Pellucida::e2e
{
namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    int steps;                     // 0: continuous
    float defaultValue;            // normalised
    const char* defaultText;
    const char* minimumText;       // text at normalised 0
    const char* maximumText;       // text at normalised 1
    bool automatable;
    float defaultTolerance = 1.0e-5f;
};

// clang-format off
const std::vector<ExpectedParameter> expectedParameters {
    { "mode",             "Mode",             2, 0.0f,                   "Comp",   "Comp",     "Limit",   true  },
    { "reduction",        "Reduction",        0, 0.6f,                   "60",     "0",        "100",     true  },
    // The published default may sit on the parameter's 0.1 dB step grid: -5.34 dB within 0.05 dB.
    { "outputgain",       "Gain",             0, (-5.34f + 30.0f) / 60.0f, "40",   "0",        "100",     true, 0.05f / 60.0f },
    { "enable_dual_mono", "Enable Dual-Mono", 2, 1.0f,                   "On",     "Off",      "On",      true  },
    { "bypass",           "Power",            2, 1.0f,                   "On",     "Off",      "On",      true  },
    { "host_bypass",      "Bypass",           2, 0.0f,                   "Off",    "Off",      "On",      true  },
    { "autogain",         "Auto Gain",        2, 0.0f,                   "Off",    "Off",      "On",      false },
    { "input_trim",       "Input Trim",       0, 0.5f,                   "0.0 dB", "-18.0 dB", "+18.0 dB", true },
    { "output_trim",      "Output Trim",      0, 0.5f,                   "0.0 dB", "-18.0 dB", "+18.0 dB", true },
    { "mix",              "Mix",              0, 1.0f,                   "100 %",  "0 %",      "100 %",   true  },
    { "autogain_mode",    "Auto Gain Mode",   3, 1.0f,                   "Snap",   "Track",    "Snap",    false },
};
// clang-format on

class ParameterLayout : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (loadBundle (host)); }

    render::Vst3Host host;
};

TEST_F (ParameterLayout, ElevenParametersInOrderUnderTheirIds)
{
    const auto& parameters = host.getPlugin().getParameters();
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);

        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[(int) i]);
        ASSERT_NE (hosted, nullptr);
        // A JUCE-made VST3 plug-in publishes each parameter under a number derived from its ID.
        EXPECT_EQ (hosted->getParameterID(), render::Vst3Host::vst3ParameterIdFor (expected.id));
        EXPECT_EQ (host.findParameter (expected.id), parameters[(int) i]);
        EXPECT_EQ (parameters[(int) i]->getName (100), expected.name);
    }
}

TEST_F (ParameterLayout, StepsDefaultsTextsAndAutomation)
{
    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        auto* parameter = host.findParameter (expected.id);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->isDiscrete(), expected.steps > 0);

        if (expected.steps > 0)
        {
            EXPECT_EQ (parameter->getNumSteps(), expected.steps);
        }

        EXPECT_NEAR (parameter->getDefaultValue(), expected.defaultValue, expected.defaultTolerance);
        EXPECT_NEAR (parameter->getValue(), expected.defaultValue, expected.defaultTolerance);
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 100), expected.defaultText);
        EXPECT_EQ (parameter->getText (0.0f, 100), expected.minimumText);
        EXPECT_EQ (parameter->getText (1.0f, 100), expected.maximumText);
        EXPECT_EQ (parameter->isAutomatable(), expected.automatable);
    }
}

TEST_F (ParameterLayout, ChoicesInOrder)
{
    const auto textsOfSteps = [] (const juce::AudioProcessorParameter& parameter)
    {
        juce::StringArray texts;
        const auto last = parameter.getNumSteps() - 1;

        for (int i = 0; i <= last; ++i)
            texts.add (parameter.getText ((float) i / (float) last, 100));

        return texts;
    };

    ASSERT_NE (host.findParameter ("mode"), nullptr);
    ASSERT_NE (host.findParameter ("autogain_mode"), nullptr);
    EXPECT_EQ (textsOfSteps (*host.findParameter ("mode")), juce::StringArray ("Comp", "Limit"));
    EXPECT_EQ (textsOfSteps (*host.findParameter ("autogain_mode")), juce::StringArray ("Track", "Static", "Snap"));
}

TEST_F (ParameterLayout, HostBypassIsThePluginsBypassParameter)
{
    auto* bypass = host.getPlugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    EXPECT_EQ (bypass, host.findParameter ("host_bypass"));
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getParameterIndex(), 5);
}
} // namespace
} // namespace Pellucida::e2e
