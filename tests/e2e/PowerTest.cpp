// Power off and host Bypass: once the 50 ms fade is over the plug-in passes its input delayed by
// the latency it reports, with no trim and no mix applied.
#include "AudioChecks.h"
#include "BundleLoading.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
struct SwitchedOffCase
{
    const char* name;
    int channels;
    std::vector<std::pair<const char*, const char*>> parameters;
};

const std::vector<SwitchedOffCase> switchedOffCases {
    { "Power off", 2, { { "bypass", "0" }, { "input_trim", "6" }, { "output_trim", "-4" }, { "mix", "50" } } },
    { "Power off, mono", 1, { { "bypass", "0" }, { "input_trim", "-12" } } },
    { "host Bypass on", 2, { { "host_bypass", "1" }, { "input_trim", "6" }, { "output_trim", "3" } } },
};

TEST (Power, SwitchedOffPassesTheUntrimmedInputDelayedByTheLatency)
{
    for (const auto& switchedOff : switchedOffCases)
    {
        SCOPED_TRACE (switchedOff.name);
        render::Vst3Host host;
        ASSERT_TRUE (loadBundle (host));

        render::Vst3Host::Setup setup;
        setup.sampleRate = 48000.0;
        setup.blockSize = 512;
        setup.channels = switchedOff.channels;
        juce::String error;
        ASSERT_TRUE (host.prepare (setup, error)) << error;

        // Switched off while prepared and running, so the plug-in fades to its dry path.
        for (const auto& [id, value] : switchedOff.parameters)
            ASSERT_TRUE (host.setParameter (id, value, error)) << error;

        const auto input = makeNoise (setup.channels, 48000);
        auto output = input;
        ASSERT_TRUE (host.process (output, error)) << error;

        const auto fadeSamples = (int) (setup.sampleRate * 0.05);
        const auto fadeEnd = (fadeSamples + setup.blockSize - 1) / setup.blockSize * setup.blockSize;
        const auto delay = std::max (host.getLatencySamples(), 1);
        EXPECT_TRUE (isDelayedCopy (output, input, delay, fadeEnd));
    }
}
} // namespace
} // namespace Pellucida::e2e
