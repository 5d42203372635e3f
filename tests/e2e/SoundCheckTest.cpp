// pellucida-soundcheck's set-up of the plug-in against the built bundle: it sets only parameters
// the bundle has, and refuses an ID the bundle lacks (a renamed one), naming it, instead of
// measuring a setting that was never applied.
#include "BundleLoading.h"

#include "SoundCheckPlugin.h"
#include "tests/support/ToolProcess.h"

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
// The measuring tools answer --help with their usage and status 0, and measure nothing.
TEST (MeasuringTools, HelpPrintsTheUsageAndExitsWithZero)
{
    const std::pair<const char*, const char*> tools[] = {
        { PELLUCIDA_E2E_SOUNDCHECK, "usage: pellucida-soundcheck [--bundle PATH]\n" },
        { PELLUCIDA_E2E_REFERENCE, "usage: pellucida-reference --rate HZ INPUT.f32 OUTPUT.f32\n" },
    };
    for (const auto& [tool, usage] : tools)
        for (const char* help : { "--help", "-h" })
        {
            const auto run = test::runTool ({ tool, help });
            EXPECT_TRUE (run.exited && run.exitCode == 0) << tool << " " << help << ": " << run.howItEnded() << "\n" << run.output;
            EXPECT_EQ (run.output.rfind (usage, 0), 0u) << run.output;
        }
}
} // namespace
} // namespace Pellucida::e2e
