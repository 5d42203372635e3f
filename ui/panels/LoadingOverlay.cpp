#include "ui/panels/LoadingOverlay.h"

#include "ui/controls/ToolbarToggle.h"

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
    if (shown == wanted)
        return;
    wanted = shown;
    if (shown)
    {
        spinnerAngle = 0.0f;
        fade = 0.0f;
        setVisible (true);
        startTimer (33);
    }
}

void LoadingOverlay::tick()
{
    if (wanted)
    {
        fade = std::min (fade + 0.08f, 1.0f);
    }
    else
    {
        fade -= 0.08f;
        if (fade <= 0.0f)
        {
            fade = 0.0f;
            setVisible (false);
            stopTimer();
            return;
        }
    }
    spinnerAngle += 10.0f;
    if (spinnerAngle >= 360.0f)
        spinnerAngle -= 360.0f;
    repaint();
}

void LoadingOverlay::paint (juce::Graphics& g)
{
    if (fade <= 0.0f)
        return;
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    g.setColour (juce::Colours::black.withAlpha (alphaByte (fade * 0.6f)));
    g.fillRect (0.0f, 0.0f, W, H);

    const juce::Point<float> c (W * 0.5f, H * 0.5f - 10.0f);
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
} // namespace Pellucida
