// The editor's small components drawn in code: the content root with the background, the lamp,
// the corner resizer and the top bar's buttons.
#include "ui/PellucidaProcessorEditor.h"
#include "ui/look/InterFonts.h"

namespace Pellucida
{
namespace
{
juce::Colour whiteAt (float a)
{
    // Gives white with the opacity a, converted to a byte by alphaByte.
    return juce::Colours::white.withAlpha (alphaByte (a));
}

bool enabledWithParents (const juce::Component& c)
{
    // Walks from the component up through every parent; one disabled ancestor makes the result
    // false.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return false;
    return true;
}
} // namespace

void PellucidaProcessorEditor::ContentRoot::paint (juce::Graphics& g)
{
    const int collapsed = editor.collapsedHeight;
    g.setColour (juce::Colour (0xff63615d));
    // The top bar is 30 px of grey across the 880 px width, cut short when the collapsed height is
    // below 30.
    g.fillRect (0, 0, 880, std::min (collapsed, 30));
    if (editor.backgroundImage.isValid())
        g.drawImage (editor.backgroundImage, { 0.0f, 30.0f, 880.0f, static_cast<float> (collapsed - 30) }, juce::RectanglePlacement::stretchToFit);
    // The advanced strip is drawn only while it is open, directly below the bar and the main area.
    if (editor.advancedOpen && editor.advancedStripImage.isValid())
        g.drawImage (editor.advancedStripImage,
                     { 0.0f, static_cast<float> (editor.mainHeight + 30), 880.0f, static_cast<float> (editor.stripHeight) },
                     juce::RectanglePlacement::stretchToFit);
}

void PellucidaProcessorEditor::Lamp::paint (juce::Graphics& g)
{
    if (image.isNull())
        return;
    const int iw = image.getWidth(), ih = image.getHeight();
    // The image holds two frames stacked vertically, unlit on top and lit below; a 40×80 image
    // draws rows 40 to 80 when lit, scaled to the component.
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, lit ? ih / 2 : 0, iw, ih / 2);
}

void PellucidaProcessorEditor::ResetableCorner::mouseDown (const juce::MouseEvent& e)
{
    // Shift+click resets the size instead of starting a resize, and the flag makes the drag and
    // release of that same press be ignored.
    resetting = e.mods.isShiftDown();
    if (resetting)
    {
        editor.resetSize();
        return;
    }
    juce::ResizableCornerComponent::mouseDown (e);
}

void PellucidaProcessorEditor::ResetableCorner::mouseDrag (const juce::MouseEvent& e)
{
    if (! resetting)
        juce::ResizableCornerComponent::mouseDrag (e);
}

void PellucidaProcessorEditor::ResetableCorner::mouseUp (const juce::MouseEvent& e)
{
    if (! resetting)
        juce::ResizableCornerComponent::mouseUp (e);
    // Cleared on every release so the next press is judged on its own.
    resetting = false;
}

void PellucidaProcessorEditor::ABButton::setB (bool b)
{
    // Unchanged values return early to avoid a needless repaint.
    if (b == isB)
        return;
    isB = b;
    repaint();
}

std::array<int, 3> PellucidaProcessorEditor::ABButton::areaWidths (int W) noexcept
{
    // Splits the width into thirds, with the last part taking the remainder: W = 50 gives 16, 16
    // and 18.
    const int T = W / 3;
    const int wA = std::min (W, T);
    const int wSlash = std::min (W - wA, T);
    return { wA, wSlash, W - wA - wSlash };
}

void PellucidaProcessorEditor::ABButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    // Hover or press adds 0.2 to every part's opacity, capped at 1; the selected letter sits at
    // 0.72 and the other letter and the slash at 0.3.
    const float c = (over || down) ? 0.2f : 0.0f;
    g.setFont (makeFont (2, 14.0f));
    const int H = getHeight();
    const auto [wA, wSlash, wB] = areaWidths (getWidth());
    g.setColour (whiteAt (std::min (1.0f, (isB ? 0.3f : 0.72f) + c)));
    g.drawText ("A", juce::Rectangle<int> (0, 1, wA, H), juce::Justification::centred, true);
    g.setColour (whiteAt (std::min (1.0f, 0.3f + c)));
    g.drawText ("/", juce::Rectangle<int> (wA, 1, wSlash, H), juce::Justification::centred, true);
    g.setColour (whiteAt (std::min (1.0f, (isB ? 0.72f : 0.3f) + c)));
    g.drawText ("B", juce::Rectangle<int> (wA + wSlash, 1, wB, H), juce::Justification::centred, true);
}

void PellucidaProcessorEditor::CopyABButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    g.setColour (whiteAt ((over || down) ? 0.64f : 0.34f));
    g.setFont (makeFont (1, 10.0f));
    g.drawText ("COPY", juce::Rectangle<float> (0.0f, 1.5f, static_cast<float> (getWidth()), static_cast<float> (getHeight())),
                juce::Justification::centred, true);
}

void PellucidaProcessorEditor::EngineButton::updateStatus()
{
    // Only states 2 to 4 are clickable; going by the tooltips, 2 is the GPU engine running and 3
    // and 4 are the CPU engine with the GPU available.
    setEnabled (state >= 2 && state <= 4);
    switch (state)
    {
        case 1: setTooltip ("GPU unavailable (block size)"); break;
        case 2: setTooltip ("GPU engine (click: CPU)"); break;
        case 3:
        case 4: setTooltip ("CPU engine (click: GPU)"); break;
        default: setTooltip ("CPU engine (GPU not available)"); break;
    }
    repaint();
}

juce::Colour PellucidaProcessorEditor::EngineButton::textColour (bool hot) const
{
    // States that cannot be clicked get a dim, desaturated blue, whatever the hover state.
    if (state < 2 || state > 4)
        return juce::Colour (0xff6fd0f5).withMultipliedSaturation (0.45f).withMultipliedBrightness (0.62f);
    // The GPU state is orange and the CPU states light blue; hovering brightens either by 0.3.
    auto colour = juce::Colour (state == 2 ? 0xffffb466 : 0xff8adcfa).withMultipliedBrightness (0.95f);
    return hot ? colour.brighter (0.3f) : colour;
}

void PellucidaProcessorEditor::EngineButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    g.setColour (textColour (over || down));
    g.setFont (makeFont (2, 14.0f));
    g.drawText (state == 2 ? "GPU" : "CPU", juce::Rectangle<float> (0.0f, 0.5f, static_cast<float> (getWidth()), static_cast<float> (getHeight())),
                juce::Justification::centred, true);
}

void PellucidaProcessorEditor::ValueViewButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    const bool on = getToggleState(), hot = over || down;
    const auto colour = on ? juce::Colour (0xff78b6f5) : juce::Colours::white;
    const float a = std::min (1.0f, (on ? 1.0f : 0.32f) + (hot ? 0.3f : 0.0f));
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    // The frame is inset 3 px at the sides and 5 px at top and bottom, clamped at zero so a tiny
    // button never yields a negative size.
    const juce::Rectangle<float> R (3.0f, 5.0f, std::max (0.0f, W - 6.0f), std::max (0.0f, H - 10.0f));
    const float Rw = R.getWidth(), Rh = R.getHeight();
    if (hot)
    {
        g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (26)));
        g.fillRoundedRectangle (R, 3.0f);
    }
    // The border uses the icon's opacity scaled down further, by 0.75 when on and 0.55 when off.
    g.setColour (colour.withAlpha (static_cast<float> (alphaByte (a)) / 255.0f * (on ? 0.75f : 0.55f)));
    g.drawRoundedRectangle (R, 3.0f, 1.0f);

    g.setColour (colour.withAlpha (alphaByte (a)));
    // Sizes come from the frame, and the offsets 3 and 5 add back its origin: a frame 20 px high
    // gives a dial of radius 4 centred at y = 12.2, with its hand pointing up and to the right.
    const float cx = Rw * 0.5f + 3.0f, cy = Rh * 0.36f + 5.0f, r = Rh * 0.2f;
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.3f);
    g.drawLine (cx, cy, cx + 0.62f * r, cy - 0.62f * r, 1.3f);
    // The rounded bar sits at 77% of the frame's height and spans 58% of its width.
    const float barW = Rw * 0.58f, barH = Rh * 0.17f;
    g.fillRoundedRectangle (cx - barW / 2.0f, Rh * 0.77f + 5.0f - barH / 2.0f, barW, barH, barH / 2.0f);
}

void PellucidaProcessorEditor::AdvancedToggle::setOpen (bool o)
{
    if (o == open)
        return;
    open = o;
    repaint();
}

void PellucidaProcessorEditor::AdvancedToggle::paintButton (juce::Graphics& g, bool over, bool down)
{
    const float px = pill.getX(), py = pill.getY(), pw = pill.getWidth(), ph = pill.getHeight();
    if (! (pw > 0.0f && ph > 0.0f))
        return;
    // The label is laid out once at 100 pt only to measure its box, which is then scaled to fit
    // the pill.
    const auto measureFont = makeFont (0, 100.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (measureFont, "ADVANCED", 0.0f, 0.0f);
    const auto box = glyphs.getBoundingBox (0, -1, true);
    const float bx = box.getX(), by = box.getY(), bw = box.getWidth(), bh = box.getHeight();
    if (bw <= 0.0f || bh <= 0.0f)
        return;
    // The size f fits the text, a gap of 0.36·f and a chevron of 0.62·f into the pill's width, and
    // the text into its height; a 300 px wide, 72 px high box at 100 pt in a 100×20 pill gives
    // min(25.1, 27.8) = 25.1.
    const float f = std::min (pw / (bw / 100.0f + 0.36f + 0.62f), ph * 100.0f / bh);
    const float k = f / 100.0f;
    // Shifts the origin so the scaled box's top-left corner lands on the pill's top-left corner.
    const juce::Point<float> origin (px - bx * k, py - by * k);

    float alpha = (over || down) ? 1.0f : 0.8f;
    // A disabled component or parent dims the label to 0.45, overriding the hover state.
    if (! enabledWithParents (*this))
        alpha = 0.45f;
    const auto colour = juce::Colours::black.withAlpha (alphaByte (alpha));
    g.setColour (colour);
    juce::GlyphArrangement text;
    text.addLineOfText (makeFont (0, f), "ADVANCED", origin.x, origin.y);
    text.draw (g);

    const float hw = f * 0.62f * 0.5f;
    // The chevron is centred after the text and the gap, half its width further right, at the text
    // box's vertical middle.
    const float cx = bw * k + px + f * 0.36f + hw;
    const float cy = (bh * 0.5f + by) * k + (py - by * k);
    // The chevron is 2·hw wide and hw high.
    const float top = cy - hw / 2.0f, bottom = cy + hw / 2.0f;
    juce::Path chevron;
    // When open, the chevron points up with its apex at the top; when closed, it points down.
    if (open)
    {
        chevron.startNewSubPath (cx - hw, bottom);
        chevron.lineTo (cx, top);
        chevron.lineTo (cx + hw, bottom);
    }
    else
    {
        chevron.startNewSubPath (cx - hw, top);
        chevron.lineTo (cx, bottom);
        chevron.lineTo (cx + hw, top);
    }
    // The stroke scales with the font size but never drops below 1 px.
    g.strokePath (chevron, juce::PathStrokeType (std::max (1.0f, f * 0.127f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace Pellucida
