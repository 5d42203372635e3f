// What a host may hand the real bundle that the plug-in must not take as it is: a saved state
// whose values are no numbers, values that are no numbers sent as a parameter's normalised
// value, a state nested deep enough to overflow the stack of the host's process, and states that
// are not XML but that a lenient reader takes for markup.
#include "AudioChecks.h"
#include "BundleLoading.h"
#include "tests/support/MessagePump.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace Pellucida::e2e
{
namespace
{
const char* const parameterIds[] = { "mode",       "reduction",  "outputgain", "enable_dual_mono", "bypass",       "host_bypass",
                                     "autogain",   "input_trim", "output_trim", "mix",            "autogain_mode" };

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

// States that are not XML, each restored in a process of its own that must end by itself within
// a minute: the plug-in refuses each whole, the host lives, the values it had are kept and the
// audio stays finite. A reader that decodes overlong UTF-8 forms takes C0 BC for '<', C0 BE for '>',
// C0 A6 for '&', C0 BF for '?' and C0 AD for '-', and with it finds a document type, 50 000 nested
// elements or the end of a comment where there are none.
TEST (HostileStateInTheBundle, StatesThatAreNotXmlAreRefusedAndTheHostLives)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const std::string lt = "\xC0\xBC", gt = "\xC0\xBE", amp = "\xC0\xA6", question = "\xC0\xBF", dash = "\xC0\xAD";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string parameter = "<PARAM id=\"mix\" value=\"0.03\"/>";
    std::string overlongNesting;
    for (int i = 0; i < 50000; ++i)
        overlongNesting += lt + "a" + gt;
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        { "a self-referring entity behind an overlong '?>' (94 bytes with the container)",
          "<?x " + question + gt + "<!DOCTYPE PARAMETERS [<!ENTITY a \"&xa;\">]><?y ?><PARAMETERS>" + amp + "a;</PARAMETERS>" },
        { "50 000 elements of overlong '<' and '>' (250 KB)", "<PARAMETERS>" + overlongNesting + "</PARAMETERS>" },
        { "a comment ended by an overlong '-->'", "<PARAMETERS><!--" + dash + dash + gt + parameter + "--></PARAMETERS>" },
        { "an internal entity that expands into a parameter",
          declaration + "<!DOCTYPE PARAMETERS [<!ENTITY p '" + parameter + "'>]><PARAMETERS>&p;</PARAMETERS>" },
        { "an attribute given twice", declaration + "<PARAMETERS><PARAM id=\"mix\" value=\"0.03\" value=\"nan\"/></PARAMETERS>" },
        { "an overlong form in three bytes", declaration + "<PARAMETERS note=\"\xE0\x80\xBC\">" + parameter + "</PARAMETERS>" },
        { "an encoded surrogate", declaration + "<PARAMETERS note=\"\xED\xA0\x80\">" + parameter + "</PARAMETERS>" },
        { "a code point beyond U+10FFFF", declaration + "<PARAMETERS note=\"\xF4\x90\x80\x80\">" + parameter + "</PARAMETERS>" },
        { "a continuation byte alone", declaration + "<PARAMETERS note=\"\x80\">" + parameter + "</PARAMETERS>" },
        { "a sequence cut short", declaration + "<PARAMETERS note=\"\xE2\x82\">" + parameter + "</PARAMETERS>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EXIT (
            {
                ::alarm (60); // the deadline: SIGALRM ends a process that hangs
                render::Vst3Host host;
                if (! loadBundle (host))
                    std::_Exit (2);
                juce::String error;
                if (! host.setParameter ("reduction", "35", error) || ! host.setParameter ("mix", "80", error))
                    std::_Exit (3);
                const auto reduction = host.getStateValue ("reduction");
                const auto mix = host.getStateValue ("mix");
                restorePluginState (host, c.text);
                if (! reduction || host.getStateValue ("reduction") != reduction || host.getStateValue ("mix") != mix)
                    std::_Exit (4);
                if (! prepareOffline (host) || nonFiniteOutput (host) != 0)
                    std::_Exit (5);
                std::_Exit (0);
            },
            testing::ExitedWithCode (0), "");
    }
}
} // namespace Pellucida::e2e
