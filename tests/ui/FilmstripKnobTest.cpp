/*
 * These tests check FilmstripKnob3, a knob that draws one frame of a FrameSet chosen by its value.
 * They cover the value-to-frame mapping, drawing that frame, drag, fine-drag and wheel changes
 * that reach a parameter and its undo history, typed entries, locking with a display override, the
 * composite fallback, and the value label. Stand-alone knobs get their frames from embedded assets
 * through shippedFrames. Knobs bound to real parameters come from an editor built over a processor
 * in EditorFixture. Parameter changes reach the undo manager only after the state's flush timer
 * fires, so those tests pump the message loop for 300 ms before checking undo.
 */
#include "UiTestSupport.h"

#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"
#include "ui/assets/EmbeddedAssets.h"
#include "ui/controls/FilmstripKnob3.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace UiTest;

namespace
{
FrameSet::Ptr shippedFrames (int number)
{
    // Wraps the bytes of the embedded asset at this index in a new FrameSet.
    const auto asset = EmbeddedAssets::get (number);
    return new FrameSet (asset.data, asset.size);
}

/** The processor with its editor, for knobs bound to real parameters. */
struct EditorFixture
{
    // The processor is declared before the editor so it is built first, because the editor is
    // built from it, and it is destroyed after the editor.
    PellucidaProcessor processor;
    std::unique_ptr<PellucidaProcessorEditor> editor { new PellucidaProcessorEditor (processor, processor.valueTreeState) };
    // Reads the parameter's plain value, not its 0..1 form.
    float value (const char* id) const { return processor.valueTreeState.getRawParameterValue (id)->load(); }
};
} // namespace

TEST (FilmstripKnob3, FrameIndexForValues)
{
    FilmstripKnob3 knob ("k", -30.0f, 30.0f);
    // Without a frame set, any value maps to -1.
    EXPECT_EQ (knob.frameIndexFor (0.0f), -1); // no frames yet
    knob.setFrameSet (shippedFrames (EmbeddedAssets::outputKnobFrames));
    // Over -30..30 the frames run from 0 to 68, so 0 maps to frame 34. Values outside the range
    // are clamped, for example -100 maps to 0 and 45 to 68. Values near the ends round to the end
    // frames: -29.99 lies at 0.0113 frames and 29.99 at 67.99.
    const struct
    {
        float value;
        int frame;
    } cases[] = { { -30.0f, 0 }, { 30.0f, 68 }, { 0.0f, 34 }, { -100.0f, 0 }, { 45.0f, 68 },
                  { -29.99f, 0 }, { 29.99f, 68 } };
    for (const auto& c : cases)
        EXPECT_EQ (knob.frameIndexFor (c.value), c.frame) << c.value;

    // A value whose position is exactly halfway between two frames goes to the even one.
    FilmstripKnob3 exact ("e", 0.0f, 68.0f);
    exact.setFrameSet (shippedFrames (EmbeddedAssets::outputKnobFrames));
    EXPECT_EQ (exact.frameIndexFor (2.5f), 2);
    EXPECT_EQ (exact.frameIndexFor (3.5f), 4);
    EXPECT_EQ (exact.frameIndexFor (2.51f), 3);
}

TEST (FilmstripKnob3, DrawsTheFrameOfItsValue)
{
    auto frames = shippedFrames (EmbeddedAssets::outputKnobFrames);
    FilmstripKnob3 knob ("k", -30.0f, 30.0f);
    knob.setFrameSet (frames);
    knob.setRange (-30.0, 30.0, 0.1);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setSize (384, 384);
    for (double v : { -30.0, 0.0, 30.0 })
    {
        knob.setValue (v, juce::dontSendNotification);
        const auto drawn = render (knob);
        const auto expected = frames->getFrame (knob.frameIndexFor (static_cast<float> (v)));
        int mismatches = 0;
        // Every third pixel is sampled in both directions (16384 samples). Only pixels that are
        // nearly opaque in the expected frame are compared, and up to 19 brightness differences
        // above 0.05 are allowed for scaling and blending.
        for (int y = 0; y < 384; y += 3)
            for (int x = 0; x < 384; x += 3)
            {
                const auto want = expected.getPixelAt (x, y);
                if (want.getAlpha() > 200)
                    mismatches += std::abs (drawn.getPixelAt (x, y).getBrightness() - want.getBrightness()) > 0.05f ? 1 : 0;
            }
        EXPECT_LT (mismatches, 20) << v;
    }
    // The ends differ from each other, so the value really chooses the picture.
    knob.setValue (-30.0, juce::dontSendNotification);
    const auto atMinimum = render (knob);
    knob.setValue (30.0, juce::dontSendNotification);
    const auto atMaximum = render (knob);
    int differing = 0;
    for (int y = 0; y < 384; y += 2)
        for (int x = 0; x < 384; x += 2)
            differing += atMinimum.getPixelAt (x, y) != atMaximum.getPixelAt (x, y) ? 1 : 0;
    // More than 500 of the 36864 pixels sampled every second pixel must differ between the two end
    // frames.
    EXPECT_GT (differing, 500);

    // An empty frame set draws nothing.
    FilmstripKnob3 empty ("e", 0.0f, 1.0f);
    // A frame set built from no data has no frames, so the knob paints nothing.
    empty.setFrameSet (new FrameSet (nullptr, 0));
    empty.setSize (50, 50);
    EXPECT_FALSE (hasDetail (render (empty), empty.getLocalBounds()));
}

TEST (FilmstripKnob3, DragWheelAndFineDragMoveTheParameter)
{
    EditorFixture f;
    auto& knob = *f.editor->knobReduction;
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    const float start = f.value (ParameterIds::reduction);

    knob.mouseDown (mouse (knob, centre, left));
    // A 40-pixel upward drag must raise the reduction parameter by more than 5.
    knob.mouseDrag (mouse (knob, centre.translated (0, -40), left, centre, 1, true));
    knob.mouseUp (mouse (knob, centre.translated (0, -40), {}, centre, 1, true));
    const float afterDrag = f.value (ParameterIds::reduction);
    EXPECT_GT (afterDrag, start + 5.0f);
    UiTest::pump (300); // the state's flush timer records the change
    EXPECT_TRUE (f.processor.undoManager.canUndo());

    // Holding Ctrl while dragging switches to the slow, velocity-based mode: the same distance
    // moves the value much less.
    const juce::ModifierKeys fine (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    knob.mouseDown (mouse (knob, centre, fine));
    knob.mouseDrag (mouse (knob, centre.translated (0, -40), fine, centre, 1, true));
    knob.mouseUp (mouse (knob, centre.translated (0, -40), juce::ModifierKeys::ctrlModifier, centre, 1, true));
    const float afterFine = f.value (ParameterIds::reduction);
    EXPECT_GT (afterFine, afterDrag);
    // With Ctrl held, the same 40 pixels must move the value in the same direction, but by less
    // than half of the plain drag's change.
    EXPECT_LT (afterFine - afterDrag, (afterDrag - start) * 0.5f);

    // deltaY 0.5 is a wheel step upward. The three flags (reversed, smooth, inertial) are all
    // false.
    juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
    knob.mouseWheelMove (mouse (knob, centre), wheel);
    EXPECT_GT (f.value (ParameterIds::reduction), afterFine);
}

TEST (FilmstripKnob3, TypedValueAndResetAreOneUndoStepEach)
{
    EditorFixture f;
    auto& knob = *f.editor->knobOut;
    auto& undo = f.processor.undoManager;
    auto settle = [] { UiTest::pump (300); }; // the state's flush timer
    const float defaultValue = f.value (ParameterIds::outputGain);
    // Clearing the undo history first means the two undos below reach the typed entry and then the
    // default, and nothing earlier.
    undo.clearUndoHistory();

    // Double-click opens the entry; letters are filtered out; an empty entry changes nothing.
    knob.mouseDoubleClick (mouse (knob, { 10.0f, 10.0f }, left));
    ASSERT_TRUE (knob.getEditLabel().isVisible());
    auto* editor = knob.getEditLabel().getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // The entry field filters out letters as they are typed. A blank entry confirmed with Return
    // leaves the value at its default and closes the field.
    editor->setText ("", false);
    editor->insertTextAtCaret ("12abc");
    EXPECT_EQ (editor->getText(), "12");
    editor->setText ("  ", false);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    UiTest::pump (20);
    EXPECT_FLOAT_EQ (f.value (ParameterIds::outputGain), defaultValue);
    EXPECT_FALSE (knob.getEditLabel().isVisible());

    knob.mouseDoubleClick (mouse (knob, { 10.0f, 10.0f }, left));
    knob.getEditLabel().getCurrentTextEditor()->setText ("+70", false);
    knob.getEditLabel().getCurrentTextEditor()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    settle();
    const float typed = f.value (ParameterIds::outputGain);
    // The check only requires that the value left the default; where +70 ends up within the
    // parameter's range is not tested.
    EXPECT_NE (typed, defaultValue);

    // A right press resets to the default inside a gesture of its own.
    knob.mouseDown (mouse (knob, { 10.0f, 10.0f }, right));
    settle();
    EXPECT_FLOAT_EQ (f.value (ParameterIds::outputGain), defaultValue);

    // One undo step each: back to the typed value, then back to the default.
    ASSERT_TRUE (undo.undo());
    settle();
    EXPECT_NEAR (f.value (ParameterIds::outputGain), typed, 1e-4f);
    ASSERT_TRUE (undo.undo());
    settle();
    EXPECT_NEAR (f.value (ParameterIds::outputGain), defaultValue, 1e-4f);
}

// What a typed entry does to the parameter: numbers set it (within its range), a blank entry
// and Escape leave it, and so does text that is no number, which the parameter's own conversion
// would read as 0 (the minimum of Gain, silence).
TEST (FilmstripKnob3, TypedEntries)
{
    EditorFixture f;
    auto& knob = *f.editor->knobInTrim;
    auto* param = f.processor.valueTreeState.getParameter (ParameterIds::inputTrim);
    const struct
    {
        const char* typed;
        int key;
        float expected;
    } cases[] = {
        { "+3.5", juce::KeyPress::returnKey, 3.5f }, { "1e2", juce::KeyPress::returnKey, 18.0f },
        { "-1.5e1", juce::KeyPress::returnKey, -15.0f }, { "  ", juce::KeyPress::returnKey, 2.0f },
        { "7", juce::KeyPress::escapeKey, 2.0f },    { "e", juce::KeyPress::returnKey, 2.0f },
        { ".", juce::KeyPress::returnKey, 2.0f },    { "-", juce::KeyPress::returnKey, 2.0f },
        { "+-", juce::KeyPress::returnKey, 2.0f },   { "abc", juce::KeyPress::returnKey, 2.0f },
        { "1e", juce::KeyPress::returnKey, 2.0f },   { "1.2.3", juce::KeyPress::returnKey, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Each case starts from 2.0, so a rejected entry shows up as 2.0 afterwards. Example:
        // "1e2" reads as 100, which the range caps at 18.
        param->setValueNotifyingHost (param->convertTo0to1 (2.0f));
        knob.mouseDoubleClick (mouse (knob, { 10.0f, 10.0f }, left));
        auto* field = knob.getEditLabel().getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        field->setText (c.typed, false);
        field->keyPressed (juce::KeyPress (c.key));
        UiTest::pump (20); // the field reports its keys by a posted message
        EXPECT_FALSE (knob.getEditLabel().isVisible());
        EXPECT_NEAR (f.value (ParameterIds::inputTrim), c.expected, 1e-4f);
    }
}

TEST (FilmstripKnob3, LockedKnobIgnoresTheMouseAndShowsItsOverride)
{
    EditorFixture f;
    auto& knob = *f.editor->knobOut;
    const float before = f.value (ParameterIds::outputGain);
    // While locked, the knob ignores dragging, the wheel, double-click entry and the right-press
    // reset.
    knob.setLocked (true);
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDown (mouse (knob, centre, left));
    knob.mouseDrag (mouse (knob, centre.translated (0, -50), left, centre, 1, true));
    knob.mouseUp (mouse (knob, centre.translated (0, -50), {}, centre, 1, true));
    knob.mouseWheelMove (mouse (knob, centre), { 0.0f, 1.0f, false, false, false });
    knob.mouseDoubleClick (mouse (knob, centre, left));
    knob.mouseDown (mouse (knob, centre, right));
    EXPECT_FLOAT_EQ (f.value (ParameterIds::outputGain), before);
    EXPECT_FALSE (knob.getEditLabel().isVisible());

    // The override only changes what is drawn; it is drawn from a composite built from the
    // 384-pixel body image.
    knob.setDisplayOverride (-10.0f);
    EXPECT_TRUE (knob.isOverrideActive());
    const auto locked = render (knob);
    EXPECT_TRUE (hasDetail (locked, knob.getLocalBounds()));
    EXPECT_EQ (knob.getCompositeImage().getWidth(), 384); // built from the body image
    knob.clearDisplayOverride();
    EXPECT_FALSE (knob.isOverrideActive());

    // Locking while the entry is open closes it.
    knob.setLocked (false);
    knob.mouseDoubleClick (mouse (knob, centre, left));
    EXPECT_TRUE (knob.getEditLabel().isVisible());
    // Locking while the entry field is open closes it, so a typed value cannot reach a locked
    // parameter.
    knob.setLocked (true);
    EXPECT_FALSE (knob.getEditLabel().isVisible());
}

TEST (FilmstripKnob3, CompositeWithMismatchedImagesDrawsThePlainBody)
{
    FilmstripKnob3 knob ("k", -30.0f, 30.0f);
    knob.setFrameSet (shippedFrames (EmbeddedAssets::outputKnobFrames));
    juce::Image body (juce::Image::ARGB, 384, 384, true);
    body.clear (body.getBounds(), juce::Colours::green);
    // The highlight is smaller than the frames and in RGB format, so compositing is skipped. Both
    // the composite and the drawn knob show the plain green body, even in the bottom-right corner
    // at (383, 383).
    juce::Image smallHighlight (juce::Image::RGB, 10, 10, true); // smaller than the frames
    knob.setBodyAndHighlight (body, smallHighlight);
    knob.setLocked (true);
    knob.setSize (384, 384);
    const auto drawn = render (knob);
    EXPECT_EQ (knob.getCompositeImage().getPixelAt (200, 200), juce::Colours::green);
    EXPECT_EQ (drawn.getPixelAt (383, 383), juce::Colours::green);
}

TEST (FilmstripKnob3, ValueLabelSize)
{
    FilmstripKnob3 knob ("k", 0.0f, 100.0f);
    knob.setFrameSet (shippedFrames (EmbeddedAssets::reductionKnobFrames));
    knob.setRange (0.0, 100.0, 1.0);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setSize (120, 120);
    knob.font = juce::Font (13.6f);
    knob.setShowValueAlways (true);
    // The label is laid out while the knob paints, so a render is needed before reading its size.
    render (knob);
    const auto text = knob.getValueLabel().getText();
    EXPECT_FALSE (text.isEmpty());
    EXPECT_TRUE (knob.getValueLabel().isVisible());
    // The label is as wide as its text in the knob's font, rounded up, plus 8 pixels, and 16
    // pixels high.
    EXPECT_EQ (knob.getValueLabel().getWidth(), static_cast<int> (std::ceil (knob.font.getStringWidthFloat (text))) + 8);
    EXPECT_EQ (knob.getValueLabel().getHeight(), 16);
    knob.setShowValueAlways (false);
    render (knob);
    EXPECT_FALSE (knob.getValueLabel().isVisible());
}

TEST (FilmstripKnob3, HoldingOrDraggingShowsTheValueUntilRelease)
{
    EditorFixture f;
    // This test relies on the editor not showing values always; otherwise the label would be
    // visible before any press.
    ASSERT_FALSE (f.editor->alwaysShowValue);
    auto& knob = *f.editor->knobReduction;
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    auto labelShown = [&knob] {
        render (knob); // the label follows the knob's painting
        return knob.getValueLabel().isVisible();
    };
    auto pumpUntilPressDisplayed = [&knob] {
        // The hold is 300 ms; the generous bound only matters when it never comes.
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (! knob.isPressDisplayed() && juce::Time::getMillisecondCounter() < end)
            UiTest::pump (20);
        return knob.isPressDisplayed();
    };

    EXPECT_FALSE (labelShown());
    knob.mouseDown (mouse (knob, centre, left));
    // A press shows the value only after it has been held for a while, so a plain click never
    // flashes the label.
    EXPECT_FALSE (labelShown()) << "a click does not flash the value";
    ASSERT_TRUE (pumpUntilPressDisplayed());
    EXPECT_TRUE (labelShown());
    EXPECT_EQ (knob.getValueLabel().getText(), knob.getTextFromValue (knob.getValue()));
    knob.mouseUp (mouse (knob, centre, {}));
    EXPECT_FALSE (labelShown());

    // A drag shows the value at once and follows it.
    knob.mouseDown (mouse (knob, centre, left));
    knob.mouseDrag (mouse (knob, centre.translated (0, -30), left, centre, 1, true));
    EXPECT_TRUE (labelShown());
    EXPECT_EQ (knob.getValueLabel().getText(), knob.getTextFromValue (knob.getValue()));
    knob.mouseUp (mouse (knob, centre.translated (0, -30), {}, centre, 1, true));
    EXPECT_FALSE (labelShown());

    // A locked knob ignores the press.
    knob.setLocked (true);
    // A locked knob ignores the press and the drag, so no hold or drag ever shows the label.
    knob.mouseDown (mouse (knob, centre, left));
    knob.mouseDrag (mouse (knob, centre.translated (0, -30), left, centre, 1, true));
    EXPECT_FALSE (labelShown());
    knob.mouseUp (mouse (knob, centre, {}));
}
