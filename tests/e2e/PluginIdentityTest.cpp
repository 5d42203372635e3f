// The identity the built bundle presents to a VST3 host.
#include "BundleLoading.h"

namespace Pellucida::e2e
{
namespace
{
TEST (PluginIdentity, BundleLoadsAsThePellucidaEffect)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    const auto& description = host.getDescription();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Pellucida");
    EXPECT_EQ (description.manufacturerName, "Tarquinworks");
    EXPECT_EQ (description.version, "1.6.0");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (host.getPlugin().getName(), "Pellucida");
}

TEST (PluginIdentity, CategoryIsAnEffectAmongDynamics)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    const auto categories = juce::StringArray::fromTokens (host.getDescription().category, "|", {});
    EXPECT_TRUE (categories.contains ("Fx")) << host.getDescription().category;
    EXPECT_TRUE (categories.contains ("Dynamics")) << host.getDescription().category;
}

TEST (PluginIdentity, TakesNoMidi)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    EXPECT_FALSE (host.getPlugin().acceptsMidi());
    EXPECT_FALSE (host.getPlugin().producesMidi());
}
} // namespace
} // namespace Pellucida::e2e
