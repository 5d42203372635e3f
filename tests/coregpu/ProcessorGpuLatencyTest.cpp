// The processor around the engine's GPU path, with the reference computation as the GPU: the host
// learns the latency whenever the path switches.
#include "EngineGpuTestSupport.h"

#include "tests/support/JuceTestEnvironment.h"
#include "tests/support/MessagePump.h"

#include "core/processor/PellucidaProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Pellucida;
using namespace Pellucida::enginegputest;
using Pellucida::test::pumpMessages;

namespace
{
TEST (EngineGpuPath, theHostIsToldOfTheLatencyWhenThePathSwitches)
{
    PellucidaProcessor processor;
    // The engine's thread reads the resource paths: it is stopped while they change.
    processor.engine.periodicRunner.stop();
    processor.engine.resourceOverrideFolder = resourceFolder();
    processor.engine.buildResourcePaths ("");
    processor.engine.reloadModelsPending = true;
    processor.engine.periodicRunner.start ([&processor] { processor.engine.engineTick(); });
    // The tick loads the models.
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! processor.engine.audioModelPresent.load() && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (processor.engine.audioModelPresent.load());

    processor.setPlayConfigDetails (1, 1, rate, 256);
    processor.prepareToPlay (rate, 256);
    EXPECT_EQ (processor.getLatencySamples(), 768);

    juce::MidiBuffer midi;
    auto input = noise (256, 6);
    auto pump = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (1, 256);
            buffer.copyFrom (0, 0, input.data(), 256);
            processor.processBlock (buffer, midi);
        }
        // The message thread picks the new latency up.
        pumpMessages();
    };
    pump (4);
    EXPECT_EQ (processor.getLatencySamples(), 768);

    processor.engine.setGpuEnabled (false);
    pump (2);
    EXPECT_EQ (processor.getLatencySamples(), 256);

    processor.engine.setGpuEnabled (true);
    pump (2);
    EXPECT_EQ (processor.getLatencySamples(), 768);
    processor.releaseResources();
}
} // namespace
