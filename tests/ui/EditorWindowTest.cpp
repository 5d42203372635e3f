/*
 * These tests check the plugin editor built over a real PellucidaProcessor: its window size for
 * the saved scale, resizing within limits, the advanced strip, the order of its child components,
 * the overlays and the meter, the shared frame cache and the modal host, opening and closing while
 * audio runs, and two of its buttons. Most tests set a processor field (uiScale, advancedOpen,
 * engine flags, parameters) and then either open an editor or call timerCallback once. This works
 * because the editor reads that state when it is built and again on each tick. Where timing
 * matters, millisecondCounter is replaced by a lambda over a local counter, so a test can move
 * time forward by exact steps.
 */
#include "UiTestSupport.h"

#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Pellucida;
using namespace UiTest;

namespace
{
// Builds the editor directly rather than through createEditorIfNeeded, so the returned unique_ptr
// alone decides when the editor is destroyed.
std::unique_ptr<PellucidaProcessorEditor> openEditor (PellucidaProcessor& p)
{
    return std::make_unique<PellucidaProcessorEditor> (p, p.valueTreeState);
}

// Converts a plain value to the parameter's 0..1 form and sets it with host notification, as host
// automation would. The id must name an existing parameter, because a null result is dereferenced.
void setParameter (PellucidaProcessor& p, const char* id, float plainValue)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}
} // namespace

TEST (EditorWindow, OpensAtTheDesignSizeForTheSavedScale)
{
    // The design size is 880 x 394, or 880 x 488 with the advanced strip open. Worked cases: a
    // scale of 1.25 gives 1100 x 492 (394 * 1.25 = 492.5). A scale of 5 is capped at 3, giving
    // 2640 x 1182. A scale of 0.2 is raised to 0.5, giving 440 x 197. A scale of 0 or -1 opens at
    // scale 1.
    const struct
    {
        float savedScale;
        bool advanced;
        int width, height;
    } cases[] = { { 0.0f, false, 880, 394 }, { 0.0f, true, 880, 488 }, { 1.25f, false, 1100, 492 },
                  { 5.0f, false, 2640, 1182 }, { 0.2f, false, 440, 197 }, { -1.0f, false, 880, 394 } };
    for (const auto& c : cases)
    {
        PellucidaProcessor p;
        p.uiScale = c.savedScale;
        p.advancedOpen = c.advanced;
        auto e = openEditor (p);
        EXPECT_EQ (e->getWidth(), c.width) << c.savedScale;
        EXPECT_EQ (e->getHeight(), c.height) << c.savedScale;
        // Whatever the window size, contentRoot keeps the unscaled design size; scaling is done by
        // its transform.
        EXPECT_EQ (e->contentRoot.getWidth(), 880);
        EXPECT_EQ (e->contentRoot.getHeight(), c.advanced ? 488 : 394);
    }
    // 1100 x 492 does not fit 1.25 exactly: the scale adopted is the one that fits.
    PellucidaProcessor p;
    // 492 / 394 is about 1.2487, so the scale that matches the rounded height replaces 1.25, both
    // in the editor and in the processor's stored uiScale.
    p.uiScale = 1.25f;
    auto e = openEditor (p);
    EXPECT_NEAR (e->getScale(), 492.0f / 394.0f, 1e-6f);
    EXPECT_NEAR (p.uiScale.load(), 492.0f / 394.0f, 1e-6f);
}

TEST (EditorWindow, ScalesBetweenHalfAndThreeTimesKeepingTheAspect)
{
    PellucidaProcessor p;
    auto e = openEditor (p);
    // The limits are the design size times 0.5 and times 3 (440..2640 wide, 197..1182 high), and
    // the aspect ratio is fixed at 880/394, about 2.2335.
    const auto* constrainer = e->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 440);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2640);
    EXPECT_EQ (constrainer->getMinimumHeight(), 197);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1182);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 880.0 / 394.0, 1e-9);

    for (float s : { 0.5f, 2.0f, 3.0f, 7.0f, 0.1f })
    {
        e->requestScale (s);
        // Requests outside 0.5..3 are clamped. For example, 7 gives a width of 2640 and 0.1 gives
        // 440. The 0.002 tolerance allows for the scale being re-derived from the rounded window
        // size.
        const float expected = juce::jlimit (0.5f, 3.0f, s);
        EXPECT_EQ (e->getWidth(), juce::roundToInt (880.0f * expected));
        EXPECT_NEAR (e->getScale(), expected, 0.002f);
        const auto t = e->contentRoot.getTransform();
        EXPECT_NEAR (t.mat00, e->getScale(), 1e-6f);
    }

    // A host that makes the window too wide: letterboxed content, corrected 400 ms later.
    juce::uint32 now = 100000;
    e->millisecondCounter = [&now] { return now; };
    e->requestScale (1.0f);
    e->timerCallback(); // the request arrived: no retries left
    // A window 1000 wide but 394 high is limited by its height, so the scale stays at 1 and the
    // 880-wide content is centred with an offset of (1000 - 880) / 2 = 60.
    e->setSize (1000, 394);
    EXPECT_FLOAT_EQ (e->getScale(), 1.0f);
    EXPECT_FLOAT_EQ (e->contentRoot.getTransform().mat02, 60.0f);
    // The first checkSize records the mismatch at 100000. Nothing changes at 100399; at 100400 the
    // window is put back to the size that fits the scale.
    e->checkSize();
    now += 399;
    e->checkSize();
    EXPECT_EQ (e->getWidth(), 1000); // not yet
    now += 1;
    e->checkSize();
    EXPECT_EQ (e->getWidth(), 880);
    EXPECT_EQ (e->getHeight(), 394);
}

TEST (EditorWindow, AdvancedStripOpensAndCloses)
{
    PellucidaProcessor p;
    // At scale 1.5 the window is 1320 x 591 with the strip closed and 1320 x 732 with it open (488
    // * 1.5).
    p.uiScale = 1.5f;
    auto e = openEditor (p);
    EXPECT_FALSE (e->knobInTrim->isVisible());
    EXPECT_FALSE (e->autogainSwitch->isVisible());

    e->advancedToggle.triggerClick();
    // triggerClick delivers its click through a posted message, so the message loop must run
    // before the toggle's effects are visible.
    UiTest::pump (20);
    EXPECT_TRUE (p.advancedOpen.load());
    EXPECT_TRUE (e->advancedToggle.open);
    EXPECT_EQ (e->getWidth(), 1320);
    EXPECT_EQ (e->getHeight(), 732);
    for (auto* c : std::initializer_list<juce::Component*> { e->autogainSwitch.get(), &e->agReadout, e->knobInTrim.get(), e->knobOutTrim.get(), e->knobMix.get() })
        EXPECT_TRUE (c->isVisible()) << c->getName();
    EXPECT_FALSE (e->lamp.isVisible()); // auto gain is off
    // These bounds are in contentRoot's unscaled design space, even though the window is at scale
    // 1.5.
    EXPECT_EQ (e->knobOut->getBounds(), juce::Rectangle<int> (186, 162, 129, 129)); // the main panel stays put
    EXPECT_EQ (e->autogainSwitch->getBounds(), juce::Rectangle<int> (128, 374, 88, 89));
    EXPECT_EQ (e->lamp.getBounds(), juce::Rectangle<int> (227, 408, 12, 12));
    EXPECT_EQ (e->agReadout.getBounds(), juce::Rectangle<int> (200, 424, 66, 15));
    EXPECT_EQ (e->knobInTrim->getY(), 376);

    e->setAdvancedOpen (false);
    EXPECT_FALSE (p.advancedOpen.load());
    EXPECT_EQ (e->getHeight(), 591);
    EXPECT_FALSE (e->knobMix->isVisible());

    // A host restoring the state opens the strip within one tick.
    p.advancedOpen = true;
    e->timerCallback();
    EXPECT_TRUE (e->knobMix->isVisible());
}

TEST (EditorWindow, ComponentTreeNamesOrderAndPlaces)
{
    PellucidaProcessor p;
    auto e = openEditor (p);
    // The editor has exactly two children: contentRoot, which is scaled, and the resize corner.
    // The corner sits above it in the bottom-right 16 x 16 pixels.
    ASSERT_EQ (e->getNumChildComponents(), 2);
    EXPECT_EQ (e->getChildComponent (0), &e->contentRoot);
    EXPECT_EQ (e->getChildComponent (1), e->corner.get());
    EXPECT_TRUE (e->corner->isAlwaysOnTop());
    EXPECT_EQ (e->corner->getBounds(), juce::Rectangle<int> (880 - 16, 394 - 16, 16, 16));

    // Child order is z-order, so the dim layer, the loading overlay, the about panel and the
    // tooltip window come last and draw over the controls. A null name means the name is not
    // checked.
    const std::vector<std::pair<juce::Component*, const char*>> expected {
        { &e->meter, nullptr },
        { &e->presetPanel, "presetPanel" },
        { &e->configPanel, "configPanel" },
        { &e->undoButton, "undoButton" },
        { &e->redoButton, "redoButton" },
        { &e->abSwitch, "abSwitch" },
        { &e->abCopy, "abCopy" },
        { &e->engineButton, "engine" },
        { &e->autoGainToggle, "AUTO GAIN" },
        { &e->valueView, "valueView" },
        { &e->bypassButton, "bypassButton" },
        { e->limitSwitch.get(), "limit" },
        { e->powerSwitch.get(), "power" },
        { e->knobOut.get(), "KnobOut" },
        { e->knobReduction.get(), "knobReduction" },
        { &e->advancedToggle, "advancedToggle" },
        { e->autogainSwitch.get(), "autogainSwitch" },
        { &e->lamp, nullptr },
        { &e->agReadout, nullptr },
        { e->knobInTrim.get(), "knobInTrim" },
        { e->knobOutTrim.get(), "knobOutTrim" },
        { e->knobMix.get(), "knobMix" },
        { &e->bypassDim, "bypassDim" },
        { &e->loadingOverlay, "loadingOverlay" },
        { &e->aboutPanel, "aboutPanel" },
        { &e->tooltipWindow, "tooltip" },
    };
    // The exact count proves the list is complete, not just a prefix of the children.
    ASSERT_EQ (e->contentRoot.getNumChildComponents(), static_cast<int> (expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (e->contentRoot.getChildComponent (static_cast<int> (i)), expected[i].first) << i;
        if (expected[i].second != nullptr)
        {
            EXPECT_EQ (expected[i].first->getName(), expected[i].second) << i;
        }
    }
    for (auto* hidden : std::initializer_list<juce::Component*> { e->autogainSwitch.get(), &e->lamp, &e->agReadout, e->knobInTrim.get(),
                                                                  e->knobOutTrim.get(), e->knobMix.get(), &e->bypassDim, &e->aboutPanel,
                                                                  &e->tooltipWindow })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();
    for (auto* shown : std::initializer_list<juce::Component*> { &e->meter, e->knobOut.get(), e->limitSwitch.get(), &e->undoButton, &e->engineButton })
        EXPECT_TRUE (shown->isVisible()) << shown->getName();

    EXPECT_EQ (e->meter.getBounds(), juce::Rectangle<int> (351, 128, 177, 95));
    EXPECT_EQ (e->limitSwitch->getBounds(), juce::Rectangle<int> (89, 216, 59, 117));
    EXPECT_EQ (e->powerSwitch->getBounds(), juce::Rectangle<int> (729, 219, 58, 95));
    EXPECT_EQ (e->knobReduction->getBounds(), juce::Rectangle<int> (574, 165, 126, 126));
    EXPECT_EQ (e->advancedToggle.getBounds(), juce::Rectangle<int> (61, 338, 84, 19));
    EXPECT_NEAR (e->advancedToggle.pill.getX(), 4.2945557f, 1e-4f);
    EXPECT_NEAR (e->advancedToggle.pill.getY(), 4.654083f, 1e-3f);
    EXPECT_NEAR (e->advancedToggle.pill.getHeight(), 10.138364f, 1e-4f);
    // The dim layer covers everything below the 30-pixel top bar (394 - 30 = 364 high), which
    // leaves the top bar usable while bypassed.
    EXPECT_EQ (e->bypassDim.getBounds(), juce::Rectangle<int> (0, 30, 880, 364));
    EXPECT_EQ (e->autoGainToggle.getBounds(), juce::Rectangle<int> (595, 0, 132, 30));
    // modalHost() is the component that hosts modal content; the newest editor's contentRoot takes
    // that role.
    EXPECT_EQ (modalHost(), &e->contentRoot);
}

TEST (EditorWindow, OverlaysMeterAndAutoGainFollowTheProcessor)
{
    PellucidaProcessor p;
    // Stopping the engine's periodic runner keeps its own tick from overwriting the flags this
    // test sets by hand.
    p.engine.periodicRunner.stop(); // the test sets the engine's loading flags itself
    p.engine.reloadModelsPending = true;
    auto e = openEditor (p);
    EXPECT_TRUE (e->loadingOverlay.isVisible());
    EXPECT_TRUE (e->loadingOverlay.isWanted());

    p.engine.reloadModelsPending = false;
    p.engine.channelSwitchPending = false;
    p.engine.audioModelPresent = true;
    // The overlay stays wanted while a reload or a channel switch is pending. It clears only when
    // neither is pending and an audio model is present.
    e->timerCallback();
    EXPECT_FALSE (e->loadingOverlay.isWanted());
    p.engine.channelSwitchPending = true;
    e->timerCallback();
    EXPECT_TRUE (e->loadingOverlay.isWanted());

    setParameter (p, ParameterIds::hostBypass, 1.0f);
    e->timerCallback();
    EXPECT_TRUE (e->bypassDim.isVisible());
    setParameter (p, ParameterIds::hostBypass, 0.0f);
    e->timerCallback();
    EXPECT_FALSE (e->bypassDim.isVisible());

    p.gainReductionDb = -7.0f;
    e->timerCallback();
    // The meter needle takes the processor's gain reduction directly, for example -7 dB.
    EXPECT_FLOAT_EQ (e->meter.getNeedle().getValue(), -7.0f);
    setParameter (p, ParameterIds::power, 0.0f);
    e->timerCallback();
    EXPECT_FALSE (e->meter.getBackground().isPowered());

    setParameter (p, ParameterIds::autoGain, 1.0f);
    p.engine.autoGainEnabled = true;
    p.engine.autoGainDb = 2.0f;
    p.engine.autoGainMode = 0;
    // The lamp and the readout live in the advanced strip, so it is opened before checking them.
    e->setAdvancedOpen (true);
    e->timerCallback();
    // Mode 0 shows the gain with its sign, one decimal and the "dB" unit, both in the strip's
    // readout and under the top-bar toggle. While auto gain is active, the output knob is locked
    // and shows an override.
    EXPECT_EQ (e->agReadout.text, "+2.0 dB");
    EXPECT_EQ (e->autoGainToggle.subText, "+2.0 dB");
    EXPECT_EQ (e->agReadout.hotSpot.mode, 0);
    EXPECT_TRUE (e->knobOut->isLocked());
    EXPECT_TRUE (e->knobOut->isOverrideActive());
    EXPECT_TRUE (e->lamp.isVisible());
    EXPECT_TRUE (e->lamp.lit);

    p.engine.autoGainDb = -1.5f;
    p.engine.autoGainMode = 2;
    e->timerCallback();
    // Mode 2 drops the unit and turns on the readout's and the toggle's hot spots. Mode 1 ends the
    // text with "S" instead.
    EXPECT_EQ (e->agReadout.text, "-1.5");
    EXPECT_NE (e->agReadout.hotSpot.mode, 0);
    EXPECT_NE (e->autoGainToggle.hotSpot.mode, 0);

    p.engine.autoGainDb = 0.0f;
    p.engine.autoGainMode = 1;
    e->timerCallback();
    EXPECT_EQ (e->agReadout.text, "0.0 S");

    p.engine.autoGainEnabled = false;
    e->timerCallback();
    // Turning auto gain off empties the text, clears the toggle's hot spot, unlocks the output
    // knob and hides the lamp.
    EXPECT_TRUE (e->agReadout.text.isEmpty());
    EXPECT_EQ (e->autoGainToggle.hotSpot.mode, 0);
    EXPECT_FALSE (e->knobOut->isLocked());
    EXPECT_FALSE (e->knobOut->isOverrideActive());
    EXPECT_FALSE (e->lamp.isVisible());
}

// Models that cannot be loaded: the overlay no longer turns as if they were loading; it says why
// over the controls, with the top bar's buttons still in reach, until a load is asked for again.
TEST (EditorWindow, ModelsThatCannotBeLoadedShowWhyInsteadOfLoading)
{
    PellucidaProcessor p;
    p.engine.periodicRunner.stop(); // the test runs the engine's tick itself
    // A folder that does not exist makes the engine's own tick fail to load the models, so the
    // failure reason comes from real code rather than a set flag.
    p.engine.resourceOverrideFolder = "/nonexistent-pellucida/Resources";
    p.engine.buildResourcePaths ("");
    p.engine.reloadModelsPending = true;
    p.engine.engineTick();
    const auto reason = p.engine.modelFailure();
    EXPECT_TRUE (reason.starts_with ("the models for 48 and 24 kHz cannot be loaded: /nonexistent-pellucida/Resources is "
                                     "missing (the folder of the model files)")) << reason;
    EXPECT_TRUE (reason.ends_with ("; audio at those rates passes through unprocessed")) << reason;

    auto e = openEditor (p);
    auto& overlay = e->loadingOverlay;
    EXPECT_TRUE (overlay.isWanted());
    EXPECT_EQ (overlay.getFailure(), juce::String (reason));
    // The overlay is ticked several times before rendering, so the check sees it after it has
    // advanced rather than at its first frame.
    for (int i = 0; i < 13; ++i)
        overlay.tick();
    const auto drawn = render (overlay);
    // The overlay is fully transparent at the top bar (y below 30) and ignores clicks there, so
    // the top-bar buttons stay usable. It still takes clicks over the controls below, which do
    // nothing without models.
    EXPECT_EQ (drawn.getPixelAt (440, 15).getAlpha(), 0) << "the top bar is covered";
    EXPECT_TRUE (hasDetail (drawn, { 80, 140, 720, 120 })) << "no text";
    EXPECT_FALSE (overlay.hitTest (865, 15)) << "the configuration menu is out of reach";
    EXPECT_TRUE (overlay.hitTest (440, 200)) << "the controls that do nothing are within reach";

    p.engine.reloadModelsPending = true; // a block at another rate family's rate
    // A new pending reload clears the failure text and shows the loading state again. The overlay
    // goes away once a model is present with no reload pending.
    e->timerCallback();
    EXPECT_TRUE (overlay.isWanted());
    EXPECT_EQ (overlay.getFailure(), "");
    p.engine.reloadModelsPending = false; // which loads
    p.engine.modelLoadFailed = false;
    p.engine.audioModelPresent = true;
    e->timerCallback();
    EXPECT_FALSE (overlay.isWanted());
}

TEST (EditorWindow, TwoEditorsShareTheCacheAndSurviveEachOther)
{
    // This reference is held outside the block so the first cache's set stays alive. Its address
    // then cannot be reused for the fresh cache's set, which keeps the final inequality
    // meaningful.
    FrameSet::Ptr setOfFirstCache;
    {
        PellucidaProcessor p1, p2;
        auto first = openEditor (p1);
        auto second = openEditor (p2);
        // Editors of different processors share one frame cache while any editor is open.
        EXPECT_EQ (first->frameSetCache, second->frameSetCache);
        EXPECT_EQ (modalHost(), &second->contentRoot);
        setOfFirstCache = first->frameSetCache->getOrCreate (nullptr, 0);

        first.reset();
        // Destroying the older editor leaves the host with the newer one. Handing the host back
        // happens only when the editor that holds it closes.
        EXPECT_EQ (modalHost(), &second->contentRoot);
        // The second editor still draws its knobs from the shared frames.
        second->knobReduction->setValue (80.0, juce::sendNotificationSync);
        EXPECT_TRUE (hasDetail (render (*second->knobReduction), second->knobReduction->getLocalBounds()));
        EXPECT_TRUE (hasDetail (render (*second), { 186, 162, 129, 129 }));

        // Closing the newer editor hands the host back to the older one.
        auto third = openEditor (p1);
        EXPECT_EQ (modalHost(), &third->contentRoot);
        third.reset();
        EXPECT_EQ (modalHost(), &second->contentRoot);
    }
    EXPECT_EQ (modalHost(), nullptr);
    PellucidaProcessor p;
    auto fresh = openEditor (p);
    EXPECT_NE (fresh->frameSetCache->getOrCreate (nullptr, 0), setOfFirstCache); // a new cache after all closed
}

TEST (EditorWindow, OpensAndClosesManyTimesWithAudioRunning)
{
    PellucidaProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::atomic<bool> running { true };
    // The audio thread runs processBlock about every 2 ms on a 0.3-amplitude sine while the
    // message thread opens and closes editors. The atomic flag stops the loop, and join must
    // finish before the final check.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * std::sin (static_cast<float> (i) * 0.05f));
            p.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    const float scales[] = { 0.5f, 1.0f, 1.37f, 2.0f, 3.0f };
    // The scale cycles with i % 5 and the strip state with i % 2. Over 25 openings this covers all
    // ten pairs, for example scale 1.37 with the strip both open (i = 2) and closed (i = 7).
    for (int i = 0; i < 25; ++i)
    {
        p.uiScale = scales[i % 5];
        p.advancedOpen = (i % 2) == 0;
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<PellucidaProcessorEditor*> (editor.get()), nullptr);
        UiTest::pump (30);
        render (*editor);
        // The processor is told before the editor is destroyed, the same order a host uses.
        p.editorBeingDeleted (editor.get());
        editor.reset();
    }
    running = false;
    audio.join();
    EXPECT_EQ (modalHost(), nullptr);
}

TEST (EditorWindow, CornerShiftPressResetsToScaleOne)
{
    PellucidaProcessor p;
    p.uiScale = 1.7f;
    auto e = openEditor (p);
    // 880 * 1.7 = 1496.
    EXPECT_EQ (e->getWidth(), 1496);
    const auto position = e->getPosition();
    auto& corner = *e->corner;
    const juce::ModifierKeys shiftPress (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    // A press with Shift on the corner resets the window to scale 1 (880 x 394) without moving it.
    // The drag and release that follow in the same press are ignored, and the release clears the
    // resetting flag.
    corner.mouseDown (mouse (corner, { 8.0f, 8.0f }, shiftPress));
    EXPECT_EQ (e->getWidth(), 880);
    EXPECT_EQ (e->getHeight(), 394);
    EXPECT_EQ (e->getPosition(), position);
    corner.mouseDrag (mouse (corner, { 60.0f, 60.0f }, shiftPress, { 8.0f, 8.0f }, 1, true)); // the rest of that press does nothing
    EXPECT_EQ (e->getWidth(), 880);
    corner.mouseUp (mouse (corner, { 60.0f, 60.0f }, juce::ModifierKeys::shiftModifier, { 8.0f, 8.0f }, 1, true));
    EXPECT_FALSE (corner.resetting);
}

TEST (EditorWindow, EngineButtonFollowsTheEngineState)
{
    PellucidaProcessorEditor::EngineButton b;
    const struct
    {
        int state;
        bool enabled;
        const char* tooltip;
    } cases[] = { { 0, false, "CPU engine (GPU not available)" }, { 1, false, "GPU unavailable (block size)" },
                  { 2, true, "GPU engine (click: CPU)" },         { 3, true, "CPU engine (click: GPU)" },
                  { 4, true, "CPU engine (click: GPU)" },         { 9, false, "CPU engine (GPU not available)" } };
    for (const auto& c : cases)
    {
        b.state = c.state;
        b.updateStatus();
        EXPECT_EQ (b.isEnabled(), c.enabled) << c.state;
        EXPECT_EQ (b.getTooltip(), c.tooltip) << c.state;
    }
    b.state = 3;
    // When hovered, the enabled colour is brightened by 0.3. In state 1, which is disabled, the
    // colour is desaturated to 0.45 and dimmed to 0.62 instead.
    EXPECT_EQ (b.textColour (false), juce::Colour (0xff8adcfa).withMultipliedBrightness (0.95f));
    EXPECT_EQ (b.textColour (true), juce::Colour (0xff8adcfa).withMultipliedBrightness (0.95f).brighter (0.3f));
    b.state = 1;
    EXPECT_EQ (b.textColour (false), juce::Colour (0xff6fd0f5).withMultipliedSaturation (0.45f).withMultipliedBrightness (0.62f));
}

TEST (EditorWindow, AbButtonAreasAndLetters)
{
    // The width is split into three areas, with any remainder in the last one: 44 becomes 14 + 14
    // + 16, and 2 becomes 0 + 0 + 2.
    EXPECT_EQ (PellucidaProcessorEditor::ABButton::areaWidths (44), (std::array<int, 3> { 14, 14, 16 }));
    EXPECT_EQ (PellucidaProcessorEditor::ABButton::areaWidths (2), (std::array<int, 3> { 0, 0, 2 }));

    // The active letter is the bright one.
    PellucidaProcessorEditor::ABButton b;
    b.setSize (44, 22);
    // Returns the highest alpha across all 22 rows within the columns x0..x1, as a measure of how
    // bright the letter drawn there is.
    auto brightest = [&b] (int x0, int x1) {
        const auto image = render (b);
        int best = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = x0; x < x1; ++x)
                best = std::max (best, static_cast<int> (image.getPixelAt (x, y).getAlpha()));
        return best;
    };
    // Compares the first area (x 0..14) with the third (x 28..44), before and after switching to
    // B.
    EXPECT_GT (brightest (0, 14), brightest (28, 44));
    b.setB (true);
    EXPECT_LT (brightest (0, 14), brightest (28, 44));
}
