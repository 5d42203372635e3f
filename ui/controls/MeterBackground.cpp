/*
 * The meter face picks a powered or unpowered image from the embedded assets, decoding each one on
 * first paint and caching it in a member. A fallback image, decoded in the constructor, is drawn
 * when the chosen face won't decode. setPowered repaints only on a real change.
 */
#include "ui/controls/MeterBackground.h"

#include "ui/assets/EmbeddedAssets.h"

namespace Pellucida
{
namespace
{
juce::Image decode (int number)
{
    const auto asset = EmbeddedAssets::get (number);
    // An empty asset gives a null image, which paint then treats as not decoded.
    return asset.isEmpty() ? juce::Image() : juce::ImageFileFormat::loadFrom (asset.data, asset.size);
}
} // namespace

MeterBackground::MeterBackground()
    : fallbackFace (decode (EmbeddedAssets::meterFallback))
{
    setInterceptsMouseClicks (false, false);
}

void MeterBackground::setPowered (bool on)
{
    if (on == powered)
        return;
    powered = on;
    repaint();
}

void MeterBackground::resized()
{
    area = getLocalBounds();
}

void MeterBackground::paint (juce::Graphics& g)
{
    // A reference into the member, so a successful decode is cached. A failed decode leaves it
    // null, so it is tried again on every paint.
    auto& face = powered ? poweredFace : unpoweredFace;
    if (face.isNull())
        face = decode (powered ? EmbeddedAssets::meterPowered : EmbeddedAssets::meterUnpowered);
    // If both the face and the fallback are null, nothing is drawn.
    const auto& shown = face.isValid() ? face : fallbackFace;
    if (shown.isNull())
        return;
    g.drawImage (shown, area.toFloat(), juce::RectanglePlacement::stretchToFit);
}
} // namespace Pellucida
