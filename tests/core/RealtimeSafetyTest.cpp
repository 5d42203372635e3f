// The audio thread must not allocate: this executable counts every allocation made on a thread
// while that thread has counting switched on.
#include "core/PellucidaProcessor.h"
#include "tests/core/base/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using Pellucida::test::CountAllocations;

TEST (RealtimeSafety, BlockProcessingDoesNotAllocate)
{
    {
        // The counter sees allocations at all.
        const CountAllocations counting;
        std::vector<float> probe (1000, 1.0f);
        ASSERT_GT (counting.count() + (probe[999] > 2.0f ? 1 : 0), 0);
    }

    struct Case { double rate; int channels; int block; bool offline; };
    const Case cases[] = {
        { 48000, 2, 512, false }, { 44100, 1, 256, true }, { 96000, 2, 1000, false },
    };
    for (const auto& c : cases)
    {
        Pellucida::PellucidaProcessor p;
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.setNonRealtime (c.offline);
        p.setRateAndBufferSizeDetails (c.rate, c.block);
        p.prepareToPlay (c.rate, c.block);

        juce::AudioBuffer<float> buffer (c.channels, c.block);
        juce::MidiBuffer midi;
        juce::Random random (7);
        auto* power = p.valueTreeState.getParameter ("bypass");

        int allocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            // Power goes off and on again mid-way, so fading out, stopping and restarting run too.
            if (block == 50 || block == 120)
                power->setValueNotifyingHost (block == 50 ? 0.0f : 1.0f);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.block; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            const CountAllocations counting;
            p.processBlock (buffer, midi);
            allocations += counting.count();
        }
        EXPECT_EQ (allocations, 0) << c.rate << " Hz, " << c.channels << " channels, blocks of " << c.block;
    }
}
