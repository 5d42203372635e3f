// Restoring random and mutated states: never a crash, unusable data changes nothing, and what
// a restore accepts leaves a consistent processor that saves and restores itself faithfully.
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Pellucida;
using namespace Pellucida::test;

namespace
{
/** Whether the container's header already refuses the data. */
bool isRefusedByHeader (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9 || std::memcmp (block.getData(), "VC2!", 4) != 0)
        return true;
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    return length == 0 || length >= 0x80000000u;
}

void expectConsistent (PellucidaProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const float v = parameter->getValue();
        EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << parameter->getName (32);
    }
    EXPECT_TRUE (std::isfinite (p.uiScale.load()) && p.uiScale.load() >= 0.0f);
    EXPECT_TRUE (std::isfinite (p.engine.snapRestoreDb.load()));
    const int mode = p.engine.autoGainMode.load();
    EXPECT_TRUE (mode >= 0 && mode <= 2);
}

juce::MemoryBlock richState()
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 64.0f);
    setPlain (p, "autogain", 1.0f);
    p.switchAb();
    setPlain (p, "mix", 0.25f);
    p.uiScale = 1.5f;
    p.engine.publishedSnapHeld = true;
    p.engine.publishedSnapDb = 2.0f;
    p.engineChoice = 1;
    return saveState (p);
}
} // namespace

TEST (StateFuzz, RandomDataChangesNothing)
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 12.0f);
    const auto before = saveState (p);
    juce::Random random (20261213);
    for (int i = 0; i < 3000; ++i)
    {
        juce::MemoryBlock data (static_cast<size_t> (random.nextInt (600)));
        random.fillBitsRandomly (data.getData(), data.getSize());
        // Half of them carry the right magic, so that the length and text checks are reached.
        if (data.getSize() >= 8 && random.nextBool())
            std::memcpy (data.getData(), "VC2!", 4);
        restoreState (p, data);
    }
    EXPECT_EQ (saveState (p), before);
}

TEST (StateFuzz, MutatedStates)
{
    const auto original = richState();
    PellucidaProcessor p;
    PellucidaProcessor check;
    juce::Random random (42);
    int accepted = 0;

    for (int i = 0; i < 1500; ++i)
    {
        juce::MemoryBlock data (original);
        auto* bytes = static_cast<unsigned char*> (data.getData());
        switch (random.nextInt (4))
        {
            case 0: // flip a few bits anywhere
                for (int k = random.nextInt (4) + 1; --k >= 0;)
                    bytes[random.nextInt (static_cast<int> (data.getSize()))] ^= static_cast<unsigned char> (1 << random.nextInt (8));
                break;
            case 1: // overwrite a byte of the text with a character XML cares about
            {
                const char specials[] = "<>\"=/ &;x0-.e";
                bytes[8 + random.nextInt (static_cast<int> (data.getSize()) - 9)] = static_cast<unsigned char> (specials[random.nextInt (13)]);
                break;
            }
            case 2: // cut it short
                data.setSize (static_cast<size_t> (random.nextInt (static_cast<int> (data.getSize()))));
                break;
            default: // a wrong length field
                *reinterpret_cast<uint32_t*> (bytes + 4) = static_cast<uint32_t> (random.nextInt());
                break;
        }

        const auto before = saveState (p);
        restoreState (p, data);
        const auto after = saveState (p);
        expectConsistent (p);

        if (isRefusedByHeader (data))
        {
            EXPECT_EQ (after, before) << "case " << i;
        }
        if (after != before)
            ++accepted;

        // What was accepted saves and restores faithfully into another instance.
        if (i % 25 == 0)
        {
            restoreState (check, after);
            EXPECT_EQ (saveState (check), after) << "case " << i;
        }
    }
    EXPECT_GT (accepted, 0) << "some mutations still make usable states";
}
