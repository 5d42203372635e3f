/*
 * A meter made of a face and a needle, stacked in that order and both sized to the meter's whole
 * area. setLevel moves the needle only when the new dB value differs from the shown one by more
 * than a relative float tolerance.
 */
#include "ui/controls/Meter.h"

#include <cmath>
#include <limits>

namespace Pellucida
{
Meter::Meter()
{
    setInterceptsMouseClicks (false, false);
    addAndMakeVisible (background);
    addAndMakeVisible (needle);
}

void Meter::setLevel (float dB)
{
    // A repeat of the last level returns at once. A NaN never compares equal, so it is not skipped
    // here.
    if (lastLevel.has_value() && *lastLevel == dB)
        return;
    const float current = needle.getValue();
    // The tolerance is one epsilon of the larger magnitude, with a floor of the smallest normal
    // float, so that values near zero still compare.
    const float tolerance = std::max (std::numeric_limits<float>::min(),
                                      std::numeric_limits<float>::epsilon() * std::max (std::abs (dB), std::abs (current)));
    if (! (std::abs (dB - current) <= tolerance))
    {
        needle.setValue (dB);
        needle.repaint();
    }
    lastLevel = dB;
}

void Meter::setPowered (bool on)
{
    background.setPowered (on);
}

void Meter::setMode (int newMode)
{
    mode = newMode;
    background.repaint();
    needle.repaint();
}

void Meter::resized()
{
    background.setBounds (getLocalBounds());
    needle.setBounds (getLocalBounds());
}
} // namespace Pellucida
