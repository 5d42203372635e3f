// What a processor takes from the process-wide UI preferences.
#include "StateTestSupport.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace Pellucida::test;

TEST (ProcessorPreferences, AllProcessorsShareOneRecord)
{
    PellucidaProcessor first;
    PellucidaProcessor second;
    EXPECT_EQ (&first.getUiPrefs(), &second.getUiPrefs());
}

TEST (ProcessorPreferences, AutoGainPreferenceSwitchesANewInstanceOn)
{
    PellucidaProcessor holder; // keeps the shared record alive while it is changed
    auto& prefs = holder.getUiPrefs();
    const bool previous = prefs.autoGain;
    EXPECT_FLOAT_EQ (plain (holder, "autogain"), 0.0f);

    prefs.autoGain = true;
    {
        PellucidaProcessor p;
        EXPECT_FLOAT_EQ (plain (p, "autogain"), 1.0f);
        EXPECT_TRUE (p.engine.autoGainEnabled.load());
        EXPECT_NEAR (p.engine.staticMakeupDb.load(), PellucidaProcessor::staticAutoGainDb (0, plain (p, "reduction")), 1e-5f);
    }
    prefs.autoGain = previous;
}
