/*
 * Renders the editor through the editor-shot tool at three scales, collapsed and advanced, and
 * checks each picture's size. It also checks that every control's area holds enough pixels that
 * differ from the colour behind it. The areas are given in design coordinates, matching the mapped
 * artwork boxes and the top bar, and are scaled to each picture's pixels.
 */
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Runs the editor-shot tool and loads the picture it writes. */
juce::Image shoot (float scale, bool advanced)
{
    const auto file = juce::File::createTempFile ("png");
    juce::StringArray args { PELLUCIDA_EDITOR_SHOT, "--out", file.getFullPathName(), "--scale", juce::String (scale), "--gain-reduction", "-6" };
    if (advanced)
        args.add ("--advanced");
    juce::ChildProcess tool;
    // A failed start, a run longer than 60 seconds or a non-zero exit each give an invalid image,
    // which the ASSERT in the test then reports.
    if (! tool.start (args) || ! tool.waitForProcessToFinish (60000) || tool.getExitCode() != 0)
        return {};
    auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

/** Pixels of an area that stand out from the panel behind it (the light panel and the flat top
    bar): a control really drawn there gives many. */
int standingOut (const juce::Image& image, juce::Rectangle<int> area, juce::Colour behind)
{
    // Clipping keeps a scaled area that reaches past the picture's edge from reading pixels
    // outside it.
    area = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int d = std::abs (c.getRed() - behind.getRed()) + std::abs (c.getGreen() - behind.getGreen())
                          + std::abs (c.getBlue() - behind.getBlue());
            // A pixel stands out when its red, green and blue differences from the background add
            // up to more than 90.
            count += d > 90 ? 1 : 0;
        }
    return count;
}
} // namespace

TEST (EditorRender, EveryControlIsDrawnAtEachScale)
{
    const juce::Colour panel (0xffd2cfc7), topBar (0xff63615d);
    struct Area
    {
        const char* name;
        juce::Rectangle<int> design;
        juce::Colour behind;
        bool stripOnly;
    };
    // The stripOnly areas reach below the collapsed height of 394 (autogainSwitch ends at 374 + 89
    // = 463) but stay within the advanced 488, so they are checked only when the strip is shown.
    const Area areas[] = {
        { "meter", { 351, 128, 177, 95 }, panel, false },
        { "limit", { 89, 216, 59, 117 }, panel, false },
        { "power", { 729, 219, 58, 95 }, panel, false },
        { "KnobOut", { 186, 162, 129, 129 }, panel, false },
        { "knobReduction", { 574, 165, 126, 126 }, panel, false },
        { "advancedToggle", { 61, 338, 84, 19 }, panel, false },
        { "undoButton", { 348, 4, 22, 22 }, topBar, false },
        { "redoButton", { 376, 4, 22, 22 }, topBar, false },
        { "abSwitch", { 404, 4, 44, 22 }, topBar, false },
        { "abCopy", { 452, 4, 30, 22 }, topBar, false },
        { "AUTO GAIN", { 595, 0, 132, 30 }, topBar, false },
        { "engine", { 735, 0, 40, 30 }, topBar, false },
        { "valueView", { 779, 0, 30, 30 }, topBar, false },
        { "bypassButton", { 820, 4, 22, 22 }, topBar, false },
        { "autogainSwitch", { 128, 374, 88, 89 }, panel, true },
        { "knobInTrim", { 305, 376, 97, 97 }, panel, true },
        { "knobOutTrim", { 478, 376, 97, 97 }, panel, true },
        { "knobMix", { 659, 376, 97, 97 }, panel, true },
    };
    for (auto [scale, advanced] : { std::pair { 0.5f, false }, { 1.0f, true }, { 2.0f, true } })
    {
        const auto image = shoot (scale, advanced);
        ASSERT_TRUE (image.isValid()) << scale;
        EXPECT_EQ (image.getWidth(), juce::roundToInt (880.0f * scale));
        // The heights 394 and 488 are the collapsed and expanded design heights, scaled like the
        // width of 880.
        EXPECT_EQ (image.getHeight(), juce::roundToInt ((advanced ? 488.0f : 394.0f) * scale));
        for (const auto& a : areas)
        {
            if (a.stripOnly && ! advanced)
                continue;
            const auto r = a.design.toFloat() * scale;
            const auto pixels = r.toNearestInt();
            // One pixel in 25 must stand out, and never fewer than 4. At 2.0 the meter covers 354
            // by 190 and needs 2690; at 0.5 an undo button covers 11 by 11, and 121 / 25 = 4.
            const int needed = std::max (4, pixels.getWidth() * pixels.getHeight() / 25);
            EXPECT_GE (standingOut (image, pixels, a.behind), needed) << a.name << " at " << scale;
        }
    }
}
