#pragma once

#include "ui/controls/MeterBackground.h"
#include "ui/controls/MeterNeedle.h"

#include <optional>

namespace Pellucida
{
/** The gain-reduction meter: a face and a needle over it, both filling the meter's area. No
    ballistics of its own: the needle stands where the last level puts it. Message thread. */
class Meter : public juce::Component
{
public:
    Meter();

    void setLevel (float dB);
    void setPowered (bool on);
    void setMode (int newMode);
    int getMode() const noexcept { return mode; }

    MeterBackground& getBackground() noexcept { return background; }
    MeterNeedle& getNeedle() noexcept { return needle; }

    void resized() override;

private:
    MeterBackground background;
    MeterNeedle needle;
    int mode = 3;
    std::optional<float> lastLevel;
};
} // namespace Pellucida
