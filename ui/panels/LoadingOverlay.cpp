/*
 * Runs the loading cover from a 33 ms timer and paints either the loading look or the failure
 * look. setShown and setFailure only set state and restart the timer where needed. tick moves fade
 * 0.08 toward the wanted end, turns the arc and repaints. It stops the timer once the cover has
 * faded out, or once the failure look is fully shown.
 */
#include "ui/panels/LoadingOverlay.h"

#include "ui/controls/ToolbarToggle.h"
#include "ui/look/InterFonts.h"

namespace Pellucida
{
LoadingOverlay::LoadingOverlay()
{
    setName ("loadingOverlay");
}

LoadingOverlay::~LoadingOverlay()
{
    stopTimer();
}

void LoadingOverlay::setShown (bool shown)
{
    // Repeated calls are ignored, so showing again while already visible does not restart the
    // fade.
    if (shown == wanted)
        return;
    wanted = shown;
    if (shown)
    {
        // Showing restarts from a transparent, unrotated look; hiding only clears wanted and
        // leaves the fade-out to tick.
        spinnerAngle = 0.0f;
        fade = 0.0f;
        setVisible (true);
        startTimer (33);
    }
    else if (isVisible() && ! isTimerRunning())
    {
        startTimer (33); // the failure look stands still; the fade-out needs the timer again
    }
}

void LoadingOverlay::setFailure (const juce::String& reason)
{
    if (reason == failure)
        return;
    failure = reason;
    // The loading look turns its arc; the failure look fades in and then stands still.
    if (isVisible() && ! isTimerRunning())
        startTimer (33);
    repaint();
}

void LoadingOverlay::tick()
{
    if (wanted)
    {
        // From 0 the fade reaches 1 after 13 ticks (13 × 0.08 = 1.04, clamped), which is about
        // 0.43 s.
        fade = std::min (fade + 0.08f, 1.0f);
    }
    else
    {
        fade -= 0.08f;
        // Fading out from 1 also takes about 13 ticks. The component then hides and the timer
        // stops, with fade left at 0 for the next show.
        if (fade <= 0.0f)
        {
            fade = 0.0f;
            setVisible (false);
            stopTimer();
            return;
        }
    }
    // At 10 degrees a tick the arc makes one turn every 36 ticks, about 1.2 s.
    spinnerAngle += 10.0f;
    if (spinnerAngle >= 360.0f)
        spinnerAngle -= 360.0f;
    repaint();
    if (wanted && failure.isNotEmpty() && fade >= 1.0f)
        stopTimer();
}

bool LoadingOverlay::hitTest (int x, int y)
{
    // In the failure look, points above the top bar fall through to the components beneath. The
    // loading look catches every click.
    if (failure.isNotEmpty() && y < topBarHeight)
        return false;
    return juce::Component::hitTest (x, y);
}

juce::StringArray LoadingOverlay::wrapText (const juce::String& text, const juce::Font& font, float width)
{
    // Greedy fill: words join the current line for as long as the joined text still fits width in
    // font.
    const auto fits = [&] (const juce::String& s) { return font.getStringWidthFloat (s) <= width; };
    juce::StringArray lines;
    juce::String line;
    for (auto word : juce::StringArray::fromTokens (text, " ", ""))
    {
        if (word.isEmpty())
            continue;
        const auto joined = line.isEmpty() ? word : line + " " + word;
        if (fits (joined))
        {
            line = joined;
            continue;
        }
        if (line.isNotEmpty())
            lines.add (line);
        while (! fits (word))
        {
            // The longest part that fits, ending after a slash where one falls inside it.
            int cut = 0, afterSlash = 0;
            // With room for 10 characters, "/data/models/x" first yields "/data/", since the last
            // slash within the fitting prefix ends there; the rest, "models/x", then fits.
            for (int i = 1; i <= word.length() && fits (word.substring (0, i)); ++i)
            {
                cut = i;
                if (word[i - 1] == '/')
                    afterSlash = i;
            }
            // Without a slash the cut is the longest fitting prefix. It is at least one character
            // even if none fits, so the loop always moves on.
            cut = afterSlash > 0 ? afterSlash : std::max (cut, 1);
            lines.add (word.substring (0, cut));
            word = word.substring (cut);
        }
        line = word;
    }
    if (line.isNotEmpty())
        lines.add (line);
    return lines;
}

void LoadingOverlay::paint (juce::Graphics& g)
{
    if (fade <= 0.0f)
        return;
    if (failure.isNotEmpty())
    {
        paintFailure (g);
        return;
    }
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    g.setColour (juce::Colours::black.withAlpha (alphaByte (fade * 0.6f)));
    g.fillRect (0.0f, 0.0f, W, H);

    const juce::Point<float> c (W * 0.5f, H * 0.5f - 10.0f);
    // Converts degrees to radians. The arc spans 4.398 radians, about 252 degrees, on a circle of
    // radius 24 px centred 10 px above the middle.
    const float start = spinnerAngle * 0.017453292f;
    juce::Path arc;
    arc.addCentredArc (c.x, c.y, 24.0f, 24.0f, 0.0f, start, start + 4.3982296f, true);
    if (! g.getClipBounds().isEmpty() && ! arc.isEmpty())
    {
        g.setColour (juce::Colours::white.withAlpha (alphaByte (fade * 0.9f)));
        g.strokePath (arc, juce::PathStrokeType (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour (juce::Colours::white.withAlpha (alphaByte (fade * 0.8f)));
    g.setFont (juce::Font (14.0f));
    g.drawText ("Loading...", juce::Rectangle<float> (W * 0.5f - 60.0f, c.y + 36.0f, 120.0f, 20.0f), juce::Justification::centred, true);
}

void LoadingOverlay::paintFailure (juce::Graphics& g)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    const float top = std::min (static_cast<float> (topBarHeight), H);
    g.setColour (juce::Colours::black.withAlpha (alphaByte (fade * 0.88f)));
    g.fillRect (0.0f, top, W, H - top);

    const auto titleFont = makeFont (2, 20.0f);
    const auto bodyFont = makeFont (1, 14.0f);
    const auto hintFont = makeFont (0, 13.0f);
    // The text column is the width less 80, capped at 720 and never below 40: 600 px gives 520,
    // and 100 px gives 40.
    const float width = std::max (40.0f, std::min (W - 80.0f, 720.0f));
    // A reason such as "file missing" becomes "File missing.".
    auto sentence = failure.substring (0, 1).toUpperCase() + failure.substring (1);
    if (! sentence.endsWithChar ('.'))
        sentence << ".";
    const auto body = wrapText (sentence, bodyFont, width);
    const auto hint = wrapText ("Installing Pellucida again restores its files; then load the plug-in anew.", hintFont, width);

    constexpr float titleLine = 28.0f, bodyLine = 20.0f, hintLine = 18.0f, gap = 12.0f;
    const float total = titleLine + gap + bodyLine * (float) body.size() + gap + hintLine * (float) hint.size();
    // Centres the block below the bar. Two body lines and one hint line make 28 + 12 + 40 + 12 +
    // 18 = 110 px. A block taller than the area starts right at the bar.
    float y = top + std::max (0.0f, (H - top - total) * 0.5f);
    const float x = (W - width) * 0.5f;

    g.setColour (juce::Colours::white.withAlpha (alphaByte (fade * 0.95f)));
    g.setFont (titleFont);
    g.drawText ("The models cannot be loaded", juce::Rectangle<float> (x, y, width, titleLine), juce::Justification::centred, true);
    y += titleLine + gap;

    g.setColour (juce::Colours::white.withAlpha (alphaByte (fade * 0.85f)));
    g.setFont (bodyFont);
    for (const auto& line : body)
    {
        g.drawText (line, juce::Rectangle<float> (x, y, width, bodyLine), juce::Justification::centred, false);
        y += bodyLine;
    }
    y += gap;

    g.setColour (juce::Colours::white.withAlpha (alphaByte (fade * 0.65f)));
    g.setFont (hintFont);
    for (const auto& line : hint)
    {
        g.drawText (line, juce::Rectangle<float> (x, y, width, hintLine), juce::Justification::centred, false);
        y += hintLine;
    }
}
} // namespace Pellucida
