// The saved state through the real bundle: a host saves the state of one plug-in instance and
// restores it into another, which then holds the same values and saves the same state.
#include "BundleLoading.h"

#include <utility>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
// Values are given as text, as a user types them, with units in some. They all differ from a fresh
// instance's, so the restore below must actually move them.
const std::vector<std::pair<const char*, const char*>> settings {
    { "reduction", "80" }, { "mode", "Limit" }, { "mix", "25" }, { "input_trim", "-9" },
    { "output_trim", "+4.5 dB" }, { "autogain_mode", "Static" }, { "enable_dual_mono", "0" },
};

TEST (StateTransfer, StateSavedFromOneInstanceRestoresIntoAnother)
{
    render::Vst3Host source;
    // Each host loads the built bundle on its own, so source and target are separate instances
    // that share no state.
    ASSERT_TRUE (loadBundle (source));
    juce::String error;
    for (const auto& [id, value] : settings)
        ASSERT_TRUE (source.setParameter (id, value, error)) << error;

    juce::MemoryBlock saved;
    source.getPlugin().getStateInformation (saved);
    // An empty block would leave nothing to restore, and every later check would pass trivially.
    ASSERT_GT (saved.getSize(), 0u);

    // pluginStateXml digs the plug-in's own XML out of the host's saved state; null means it was
    // not found there.
    const auto xml = pluginStateXml (saved);
    ASSERT_NE (xml, nullptr) << "the plug-in's container is inside the host's state";
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getStringAttribute ("abSelected"), "A");
    EXPECT_EQ (xml->getStringAttribute ("advancedOpen"), "0");
    // The slot that is not selected is saved as its own child element: it holds reduction as the
    // number 80 and leaves autogain_mode out.
    auto* slot = xml->getChildByName ("AB_INACTIVE");
    ASSERT_NE (slot, nullptr);
    EXPECT_DOUBLE_EQ (slot->getDoubleAttribute ("reduction"), 80.0);
    EXPECT_FALSE (slot->hasAttribute ("autogain_mode"));

    render::Vst3Host target;
    ASSERT_TRUE (loadBundle (target));
    // Checks that the target starts from a different reduction, so that equal values after the
    // restore show the state was applied.
    ASSERT_NE (target.findParameter ("reduction")->getValue(), source.findParameter ("reduction")->getValue());
    target.getPlugin().setStateInformation (saved.getData(), (int) saved.getSize());

    for (auto* parameter : source.getPlugin().getParameters())
    {
        // The parameter IDs come from the host's wrapper type, so a parameter that is not one
        // fails here instead of being skipped.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        ASSERT_NE (hosted, nullptr);
        auto* restored = target.findParameter (hosted->getParameterID());
        ASSERT_NE (restored, nullptr) << hosted->getParameterID();
        // Values are compared in the normalised 0 to 1 range, with a tolerance of 1e-6.
        EXPECT_NEAR (restored->getValue(), parameter->getValue(), 1.0e-6f) << parameter->getName (64);
    }

    juce::MemoryBlock savedAgain;
    target.getPlugin().getStateInformation (savedAgain);
    const auto xmlAgain = pluginStateXml (savedAgain);
    ASSERT_NE (xmlAgain, nullptr);
    // The restored instance must save a state equivalent to the one it was given, with attributes
    // in the same order.
    EXPECT_TRUE (xmlAgain->isEquivalentTo (xml.get(), false)) << xmlAgain->toString() << "\n" << xml->toString();
}

TEST (StateTransfer, UnusableStateLeavesTheInstanceAsItWas)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));
    juce::String error;
    // Setting reduction to 35 makes this state differ from a fresh one, so a reset by the bad
    // state would show below.
    ASSERT_TRUE (host.setParameter ("reduction", "35", error)) << error;
    juce::MemoryBlock before;
    host.getPlugin().getStateInformation (before);

    // A host state whose component part is garbage.
    juce::XmlElement head ("VST3PluginState");
    juce::MemoryBlock garbage (256);
    // The fixed seed 3 gives the same 256 bytes on every run.
    juce::Random (3).fillBitsRandomly (garbage.getData(), garbage.getSize());
    head.createNewChildElement ("IComponent")->addTextElement (garbage.toBase64Encoding());
    juce::MemoryBlock hostState;
    // The XML is packed in the framework's binary form, as a host state is, so that
    // setStateInformation unpacks it and hands the garbage to the component.
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    host.getPlugin().setStateInformation (hostState.getData(), (int) hostState.getSize());

    juce::MemoryBlock after;
    host.getPlugin().getStateInformation (after);
    const auto a = pluginStateXml (before), b = pluginStateXml (after);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // The state saved after the failed restore must match the one saved before it.
    EXPECT_TRUE (a->isEquivalentTo (b.get(), false));
}
} // namespace
} // namespace Pellucida::e2e
