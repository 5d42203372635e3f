// The channel layouts the plug-in accepts from a VST3 host.
#include "BundleLoading.h"

#include <functional>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
struct LayoutCase
{
    const char* name;
    std::function<juce::AudioChannelSet()> input, output;
    bool accepted;
};

const std::vector<LayoutCase> layoutCases {
    { "mono in, mono out", juce::AudioChannelSet::mono, juce::AudioChannelSet::mono, true },
    { "stereo in, stereo out", juce::AudioChannelSet::stereo, juce::AudioChannelSet::stereo, true },
    { "mono in, stereo out", juce::AudioChannelSet::mono, juce::AudioChannelSet::stereo, false },
    { "stereo in, mono out", juce::AudioChannelSet::stereo, juce::AudioChannelSet::mono, false },
    { "5.1 in, 5.1 out", juce::AudioChannelSet::create5point1, juce::AudioChannelSet::create5point1, false },
};
// A layout without input is not among the cases: VST3 lets a host switch buses on and off without
// the plug-in's consent (the framework's wrapper accepts every activation and carries on with
// the nearest layout the processor supports), so a host cannot see that refusal.

TEST (BusLayout, MonoAndStereoOnlyWithTheSameLayoutInAndOut)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));
    auto& plugin = host.getPlugin();
    ASSERT_EQ (plugin.getBusCount (true), 1);
    ASSERT_EQ (plugin.getBusCount (false), 1);

    for (const auto& layoutCase : layoutCases)
    {
        SCOPED_TRACE (layoutCase.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutCase.input());
        layout.outputBuses.add (layoutCase.output());

        EXPECT_EQ (plugin.checkBusesLayoutSupported (layout), layoutCase.accepted);
        EXPECT_EQ (plugin.setBusesLayout (layout), layoutCase.accepted);

        if (layoutCase.accepted)
        {
            EXPECT_TRUE (plugin.getBusesLayout() == layout);
        }
    }
}

TEST (BusLayout, RenderHostPreparesMonoAndStereo)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    for (const auto channels : { 1, 2, 1 })
    {
        SCOPED_TRACE (channels);
        render::Vst3Host::Setup setup;
        setup.channels = channels;
        juce::String error;
        ASSERT_TRUE (host.prepare (setup, error)) << error;
        EXPECT_EQ (host.getPlugin().getTotalNumInputChannels(), channels);
        EXPECT_EQ (host.getPlugin().getTotalNumOutputChannels(), channels);

        juce::AudioBuffer<float> audio (channels, 3 * setup.blockSize + 17);
        audio.clear();
        EXPECT_TRUE (host.process (audio, error)) << error;
    }
}

TEST (BusLayout, RenderHostRefusesOtherChannelCounts)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    for (const auto channels : { 0, 3, 6 })
    {
        SCOPED_TRACE (channels);
        render::Vst3Host::Setup setup;
        setup.channels = channels;
        juce::String error;
        EXPECT_FALSE (host.prepare (setup, error));
        EXPECT_FALSE (host.isPrepared());
        EXPECT_TRUE (error.contains ("not supported")) << error;
    }
}
} // namespace
} // namespace Pellucida::e2e
