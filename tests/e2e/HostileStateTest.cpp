// What a host may hand the real bundle that the plug-in must not take as it is: a saved state
// whose values are no numbers, values that are no numbers sent as a parameter's normalised
// value, and a state nested deep enough to overflow the stack of the host's process.
#include "AudioChecks.h"
#include "BundleLoading.h"
#include "tests/support/MessagePump.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace Pellucida::e2e
{
namespace
{
const char* const parameterIds[] = { "mode",       "reduction",  "outputgain", "enable_dual_mono", "bypass",       "host_bypass",
                                     "autogain",   "input_trim", "output_trim", "mix",            "autogain_mode" };

/** The plug-in's own state inside the host's state of `host`. */
std::unique_ptr<juce::XmlElement> pluginStateXml (render::Vst3Host& host)
{
    juce::MemoryBlock hostState;
    host.getPlugin().getStateInformation (hostState);
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText().trim()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

/** Restores the plug-in's state from the state text `xmlText` (in the plug-in's container), as a
    host restores a project. */
void restorePluginState (render::Vst3Host& host, const std::string& xmlText)
{
    juce::MemoryOutputStream container;
    container.write ("VC2!", 4);
    container.writeInt ((int) xmlText.size());
    container.write (xmlText.data(), xmlText.size());
    container.writeByte (0);

    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (container.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    host.getPlugin().setStateInformation (hostState.getData(), (int) hostState.getSize());
}

testing::AssertionResult prepareOffline (render::Vst3Host& host)
{
    juce::String error;
    if (! host.prepare ({ 48000.0, 512, 2, false }, error))
        return testing::AssertionFailure() << error;
    return testing::AssertionSuccess();
}

/** Non-finite samples in a second of noise through the plug-in. */
int nonFiniteOutput (render::Vst3Host& host)
{
    auto audio = makeNoise (2, 48000);
    juce::String error;
    EXPECT_TRUE (host.process (audio, error)) << error;
    int count = 0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += std::isfinite (audio.getSample (c, i)) ? 0 : 1;
    return count;
}
} // namespace

// A project whose state holds "nan" for Mix and Output Trim: both take their defaults (not the
// values the instance had), the host reads numbers, the audio stays finite, and the plug-in saves
// numbers again.
TEST (HostileStateInTheBundle, AStateWithValuesThatAreNoNumbers)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));
    juce::String error;
    ASSERT_TRUE (host.setParameter ("mix", "25", error)) << error;
    ASSERT_TRUE (host.setParameter ("output_trim", "+4.5 dB", error)) << error;
    auto state = pluginStateXml (host);
    ASSERT_NE (state, nullptr);
    for (const char* id : { "mix", "output_trim" })
        state->getChildByAttribute ("id", id)->setAttribute ("value", "nan");
    restorePluginState (host, state->toString (juce::XmlElement::TextFormat().singleLine()).toStdString());

    ASSERT_TRUE (prepareOffline (host));
    EXPECT_EQ (nonFiniteOutput (host), 0);
    EXPECT_EQ (host.findParameter ("mix")->getValue(), 1.0f);
    EXPECT_EQ (host.findParameter ("output_trim")->getValue(), 0.5f);
    EXPECT_EQ (host.getStateValue ("mix"), 1.0);
    EXPECT_EQ (host.getStateValue ("output_trim"), 0.0);
}

// A host that sends NaN as a parameter's normalised value, to each parameter in turn: the plug-in
// keeps the value it had, and its audio stays finite.
TEST (HostileStateInTheBundle, ValuesThatAreNoNumbersFromTheHost)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));
    ASSERT_TRUE (prepareOffline (host));
    for (const char* id : parameterIds)
    {
        SCOPED_TRACE (id);
        const auto before = host.getStateValue (id);
        ASSERT_TRUE (before.has_value());
        const float hostBefore = host.findParameter (id)->getValue();
        host.findParameter (id)->setValue (std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ (nonFiniteOutput (host), 0);
        EXPECT_EQ (host.getStateValue (id), before);
        // The host hears back the value the plug-in kept, in place of the one it sent.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (! (host.findParameter (id)->getValue() == hostBefore) && std::chrono::steady_clock::now() < end)
            Pellucida::test::pumpMessagesUntil (std::chrono::steady_clock::now() + std::chrono::milliseconds (20));
        EXPECT_EQ (host.findParameter (id)->getValue(), hostBefore);
    }
}

// A state nested 40 000 elements deep: the framework's parser would recurse once per level and
// overflow the stack, ending the host's process. Restored in a process of its own, which lives
// and keeps its values.
TEST (HostileStateInTheBundle, AStateNestedFortyThousandDeepLeavesTheHostRunning)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            render::Vst3Host host;
            if (! loadBundle (host))
                std::_Exit (2);
            juce::String error;
            if (! host.setParameter ("reduction", "35", error))
                std::_Exit (3);
            std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS><PARAM id=\"reduction\" value=\"5\"/>";
            for (int i = 0; i < 40000; ++i)
                text += "<a>";
            for (int i = 0; i < 40000; ++i)
                text += "</a>";
            restorePluginState (host, text + "</PARAMETERS>");
            std::_Exit (host.getStateValue ("reduction") == 35.0 ? 0 : 4);
        },
        testing::ExitedWithCode (0), "");
}
} // namespace Pellucida::e2e
