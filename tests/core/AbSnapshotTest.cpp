// A/B comparison: snapshots, switching, copying, and undo of a switch.
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Pellucida;
using namespace Pellucida::test;

TEST (AbSnapshot, HoldsEveryParameterButTheExcludedOnes)
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 33.0f);
    const auto snapshot = p.buildAbSnapshot();
    EXPECT_TRUE (snapshot.hasType ("AB_INACTIVE"));
    // The snapshot holds one property per switched parameter, eight in all, with mode first.
    ASSERT_EQ (snapshot.getNumProperties(), 8);
    // These three parameters stay out of every snapshot, so switching never changes them.
    for (const char* id : { "host_bypass", "autogain", "autogain_mode" })
        EXPECT_FALSE (snapshot.hasProperty (id)) << id;
    EXPECT_EQ (snapshot.getPropertyName (0).toString(), "mode");
    EXPECT_DOUBLE_EQ (static_cast<double> (snapshot["reduction"]), 33.0);
}

TEST (AbSnapshot, TwoSwitchesBringBackValuesAndSlot)
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 20.0f);
    setPlain (p, "mix", 0.3f);
    p.switchAb(); // first switch: B starts as a copy of A
    EXPECT_TRUE (p.abSelected.load());
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 20.0f);

    // Edits made while B is selected belong to B and must survive a switch away and back.
    setPlain (p, "reduction", 80.0f);
    setPlain (p, "mode", 1.0f);
    p.switchAb(); // back to A
    EXPECT_FALSE (p.abSelected.load());
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 20.0f);
    EXPECT_FLOAT_EQ (plain (p, "mode"), 0.0f);
    EXPECT_NEAR (plain (p, "mix"), 0.3f, 1e-6f);

    p.switchAb(); // B again
    EXPECT_TRUE (p.abSelected.load());
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 80.0f);
    EXPECT_FLOAT_EQ (plain (p, "mode"), 1.0f);
}

TEST (AbSnapshot, UndoRevertsTheWholeSwitch)
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 20.0f);
    p.copyAbState(); // slot B will hold reduction 20
    setPlain (p, "reduction", 70.0f);
    // Opening a transaction here makes the switch below an undo step of its own, apart from the
    // edits before it.
    p.undoManager.beginNewTransaction();

    p.switchAb();
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 20.0f);
    EXPECT_TRUE (p.abSelected.load());

    ASSERT_TRUE (p.undoManager.undo());
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 70.0f) << "one undo reverts the values";
    EXPECT_FALSE (p.abSelected.load()) << "and the slot";
    EXPECT_FLOAT_EQ (static_cast<float> (p.getAbInactiveState()["reduction"]), 20.0f) << "and the inactive slot";

    // The other slot survives the next edit and comes back with the next switch.
    setPlain (p, "mix", 0.5f);
    p.switchAb();
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 20.0f);
    EXPECT_TRUE (p.abSelected.load());

    // Undo followed by redo checks that the switch replays as a whole: values, selection, and the
    // inactive slot, which now holds A's 70.
    ASSERT_TRUE (p.undoManager.undo());
    ASSERT_TRUE (p.undoManager.redo());
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 20.0f) << "redo switches again";
    EXPECT_TRUE (p.abSelected.load());
    EXPECT_FLOAT_EQ (static_cast<float> (p.getAbInactiveState()["reduction"]), 70.0f);
}

TEST (AbSnapshot, ExcludedParametersAreNeverSwitched)
{
    PellucidaProcessor p;
    // The excluded parameters are set while B is selected; switching back to A must leave them as
    // set, not restore values from A.
    p.switchAb();
    setPlain (p, "autogain", 1.0f);
    setPlain (p, "host_bypass", 1.0f);
    setPlain (p, "autogain_mode", 0.0f);
    p.switchAb();
    EXPECT_FLOAT_EQ (plain (p, "autogain"), 1.0f);
    EXPECT_FLOAT_EQ (plain (p, "host_bypass"), 1.0f);
    EXPECT_FLOAT_EQ (plain (p, "autogain_mode"), 0.0f);
}

TEST (AbSnapshot, ApplySkipsExcludedUnknownAndUnusableEntries)
{
    PellucidaProcessor p;
    juce::ValueTree stored ("AB_INACTIVE");
    stored.setProperty ("autogain", 1.0, nullptr);       // held by a stored snapshot anyway
    stored.setProperty ("host_bypass", 1.0, nullptr);
    stored.setProperty ("autogain_mode", 0.0, nullptr);
    stored.setProperty ("no_such_parameter", 4.0, nullptr);
    stored.setProperty ("reduction", 500.0, nullptr);     // clamped to the range
    // NaN cannot be used, so mix keeps the 1 it already had.
    stored.setProperty ("mix", std::numeric_limits<double>::quiet_NaN(), nullptr);
    stored.setProperty ("output_trim", "-6.5", nullptr);  // text as it comes from a file
    p.applyAbSnapshot (stored);

    EXPECT_FLOAT_EQ (plain (p, "autogain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "host_bypass"), 0.0f);
    // autogain_mode stays at 2, its value on a fresh processor, not the stored 0.
    EXPECT_FLOAT_EQ (plain (p, "autogain_mode"), 2.0f);
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 100.0f);
    EXPECT_FLOAT_EQ (plain (p, "mix"), 1.0f);
    EXPECT_FLOAT_EQ (plain (p, "output_trim"), -6.5f);
}

TEST (AbSnapshot, RestoredSnapshotWithExcludedIdsSwitchesOnlyTheOthers)
{
    PellucidaProcessor p;
    // The restored state selects A with reduction 10 and carries a slot naming excluded ids; after
    // the switch, only reduction takes the slot's value.
    restoreState (p, containerFor ("<PARAMETERS abSelected=\"A\"><PARAM id=\"reduction\" value=\"10\"/>"
                                   "<AB_INACTIVE reduction=\"90\" autogain=\"1\" autogain_mode=\"0\"/></PARAMETERS>"));
    p.switchAb();
    EXPECT_FLOAT_EQ (plain (p, "reduction"), 90.0f);
    EXPECT_FLOAT_EQ (plain (p, "autogain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "autogain_mode"), 2.0f);
}

TEST (AbSnapshot, StateCanBeSavedWhileTheSlotIsCopied)
{
    // A host may save from another thread while the message thread copies into the slot.
    PellucidaProcessor p;
    // Saving runs on its own thread the whole time, and every save must show the slot with all 8
    // entries, never a slot caught half-copied.
    std::atomic<bool> done { false };
    std::thread host ([&] {
        while (! done.load())
        {
            const auto xml = stateXml (saveState (p));
            ASSERT_NE (xml, nullptr);
            auto* slot = xml->getChildByName ("AB_INACTIVE");
            ASSERT_NE (slot, nullptr);
            EXPECT_EQ (slot->getNumAttributes(), 8);
        }
    });
    // 300 rounds of edit-and-copy give the saving thread many chances to overlap a copy.
    for (int i = 0; i < 300; ++i)
    {
        setPlain (p, "reduction", static_cast<float> (i % 100));
        p.copyAbState();
    }
    // The flag is set only after the loop, so the host thread keeps saving until every copy has
    // been made.
    done = true;
    host.join();
}
