/*
 * Checks that the embedded layout description is read into artwork boxes and filmstrip counts,
 * that the boxes map into the editor's design space and give its heights, and that broken or
 * partial descriptions fall back to defaults.
 */
#include "ui/EditorLayout.h"
#include "ui/PellucidaProcessorEditor.h"
#include "ui/assets/EmbeddedAssets.h"

#include <gtest/gtest.h>

using namespace Pellucida;

TEST (EditorLayout, ReadsTheEmbeddedDescription)
{
    const auto asset = EmbeddedAssets::get (EmbeddedAssets::layoutDescription);
    const juce::String text (juce::String::fromUTF8 (asset.data, static_cast<int> (asset.size)));
    // The values checked below are read from a description with CR LF line ends.
    EXPECT_TRUE (text.contains ("\r\n")); // CR LF line ends

    const auto l = EditorLayout::read();
    EXPECT_EQ (l.sourceWidth, 2730);
    EXPECT_EQ (l.sourceHeight, 1536);
    EXPECT_EQ (l.woodBox, (EditorLayout::Box { 64, 259, 2627, 1088 }));
    EXPECT_EQ (l.switchLeft, (EditorLayout::Box { 265, 555, 175, 350 }));
    EXPECT_EQ (l.switchRight, (EditorLayout::Box { 2176, 566, 173, 284 }));
    EXPECT_EQ (l.knobLeft, (EditorLayout::Box { 555, 396, 386, 386 }));
    EXPECT_EQ (l.knobRight, (EditorLayout::Box { 1714, 404, 377, 377 }));
    EXPECT_EQ (l.meter, (EditorLayout::Box { 1048, 292, 528, 285 }));
    EXPECT_EQ (l.knobFrames, 66);
    EXPECT_EQ (l.knobLeftFrames, 69);
    EXPECT_EQ (l.knobRightFrames, 68);
    EXPECT_EQ (l.knobFrameSize, 384);
    EXPECT_EQ (l.switchFrames, 2);
}

TEST (EditorLayout, MapsArtworkRectanglesIntoTheDesignSpace)
{
    const auto l = EditorLayout::read();
    const juce::Rectangle<int> target (0, 30, 880, 364);
    // The expected rectangles fit a scale of the target's size over the wood box's size: 528 × 880
    // / 2627 gives the meter's width 177, and 292 × 364 / 1088 ≈ 97.7, plus the top of 30, gives
    // its y of 128.
    EXPECT_EQ (l.mapRect (l.meter, target), juce::Rectangle<int> (351, 128, 177, 95));
    EXPECT_EQ (l.mapRect (l.switchLeft, target), juce::Rectangle<int> (89, 216, 59, 117));
    EXPECT_EQ (l.mapRect (l.switchRight, target), juce::Rectangle<int> (729, 219, 58, 95));
    EXPECT_EQ (l.mapRect (l.knobLeft, target), juce::Rectangle<int> (186, 162, 129, 129));
    EXPECT_EQ (l.mapRect (l.knobRight, target), juce::Rectangle<int> (574, 165, 126, 126));

    const auto h = PellucidaProcessorEditor::designHeightsFor (l);
    // Collapsed 394 is the top of 30 plus the target's 364; expanded 488 is 30 plus main 338 plus
    // strip 120.
    EXPECT_EQ (h.collapsed, 394);
    EXPECT_EQ (h.main, 338);
    EXPECT_EQ (h.strip, 120);
    EXPECT_EQ (h.expanded, 488);
}

TEST (EditorLayout, BrokenDocumentsKeepTheDefaults)
{
    // Each document is either not an object or holds a badly shaped box; one bad member, as the
    // meter's 7 beside a good wood box, keeps the defaults for the whole document.
    const char* documents[] = {
        "",
        "not json at all",
        "[1, 2, 3]",
        "42",
        "{ }",
        "{ \"wood_box\": [64, 259, 2627, 1088], \"meter\": 7 }",
        "{ \"wood_box\": { \"x\": 1, \"y\": 2 } }",
    };
    for (const auto* doc : documents)
    {
        const auto l = EditorLayout::parse (doc);
        EXPECT_EQ (l.woodBox.w * l.woodBox.h, 0) << doc;
        EXPECT_EQ (l.meter, EditorLayout::Box {}) << doc;
        EXPECT_EQ (l.knobFrames, 64) << doc;
        EXPECT_EQ (l.knobLeftFrames, 0) << doc;
        EXPECT_EQ (l.knobFrameSize, 240) << doc;
        // With a zero-area wood box the mapping gives an empty rectangle, and the collapsed height
        // is 880 + 30.
        EXPECT_EQ (l.mapRect ({ 265, 555, 175, 350 }, { 0, 30, 880, 364 }), juce::Rectangle<int>()) << doc;
        EXPECT_EQ (PellucidaProcessorEditor::designHeightsFor (l).collapsed, 880 + 30) << doc;
    }
}

TEST (EditorLayout, FilmstripDefaultsFollowTheFrameCount)
{
    const auto l = EditorLayout::parse ("{ \"filmstrip\": { \"knob_frames\": 70 }, \"meter\": { \"x\": 1.6, \"w\": 3 } }");
    EXPECT_EQ (l.knobFrames, 70);
    // The per-knob counts follow the given 70, while the frame size and switch frames keep their
    // defaults.
    EXPECT_EQ (l.knobLeftFrames, 70);
    EXPECT_EQ (l.knobRightFrames, 70);
    EXPECT_EQ (l.knobFrameSize, 240);
    EXPECT_EQ (l.switchFrames, 2);
    // Missing box members stay 0 and 1.6 becomes 1, so coordinates are truncated, not rounded.
    EXPECT_EQ (l.meter, (EditorLayout::Box { 1, 0, 3, 0 }));
}
