#pragma once

// What the processor tests share besides the engine's (engine/TestEngine.h): a processor whose
// tick is driven by the test, and parameters set by their plain values.

#include "engine/TestEngine.h"

#include "core/processor/PellucidaProcessor.h"

namespace Pellucida::enginetest
{
inline void setPlain (PellucidaProcessor& p, const char* id, float value)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** A processor reading its models from `folder`, with its tick driven by the test, and every
    parameter the tests depend on set explicitly (another test may have left preferences behind
    that a fresh processor would start with). */
struct TestProcessor
{
    PellucidaProcessor processor;
    int alerts = 0;

    TestProcessor (const std::string& folder, int channels)
    {
        processor.engine.periodicRunner.stop();
        auto& engine = processor.engine;
        engine.resourceOverrideFolder = folder;
        engine.buildResourcePaths (engine.moduleDirectory);
        engine.reloadModelsPending = true;
        engine.showUnsupportedRateAlert = [this] (double) { ++alerts; };

        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));

        for (const auto& [id, value] : { std::pair<const char*, float> { "autogain", 0.0f }, { "outputgain", -10.0f },
                                         { "input_trim", 0.0f }, { "output_trim", 0.0f }, { "mix", 1.0f },
                                         { "bypass", 1.0f }, { "host_bypass", 0.0f }, { "mode", 0.0f },
                                         { "reduction", 50.0f }, { "enable_dual_mono", 1.0f } })
            setPlain (processor, id, value);
        tick();
    }

    void tick() { processor.engine.engineTick(); }

    void prepare (double rate, int maxBlock, bool offline)
    {
        processor.setNonRealtime (offline);
        processor.setRateAndBufferSizeDetails (rate, maxBlock);
        processor.prepareToPlay (rate, maxBlock);
    }

    /** One block through the processor; true when the engine processed all of it. */
    bool process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return processor.lastBlockProcessed.load();
    }
};
} // namespace Pellucida::enginetest
