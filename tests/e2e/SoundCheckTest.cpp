// pellucida-soundcheck's set-up of the plug-in against the built bundle: it sets only parameters
// the bundle has, and refuses an ID the bundle lacks (a renamed one), naming it, instead of
// measuring a setting that was never applied.
#include "BundleLoading.h"

#include "SoundCheckPlugin.h"

namespace Pellucida::e2e
{
namespace
{
TEST (SoundCheck, TheBundleHasEveryParameterItSets)
{
    soundcheck::Plugin plugin;
    juce::String error;
    EXPECT_TRUE (plugin.load (builtBundle(), error)) << error;
}

TEST (SoundCheck, RefusesAnUnknownParameterId)
{
    soundcheck::Plugin plugin;
    juce::String error;
    ASSERT_TRUE (plugin.load (builtBundle(), error)) << error;
    EXPECT_FALSE (plugin.set ("reduction_amount", 0.5f, error));
    EXPECT_TRUE (error.startsWith ("the plug-in has no parameter with the ID \"reduction_amount\"")) << error;

    // A bundle without one of the IDs the soundcheck sets is refused when it is loaded.
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));
    EXPECT_FALSE (soundcheck::checkParameterIds (host, { "mode", "reduction_amount", "outputgain" }, error));
    EXPECT_TRUE (error.contains ("\"reduction_amount\"")) << error;
}
} // namespace
} // namespace Pellucida::e2e
