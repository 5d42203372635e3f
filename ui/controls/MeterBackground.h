#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** The meter's face: lit while powered, dark when not, decoded on first use; a plainer face
    stands in when neither decodes. */
class MeterBackground : public juce::Component
{
public:
    MeterBackground();

    void setPowered (bool on);
    bool isPowered() const noexcept { return powered; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Rectangle<int> area;
    bool powered = true;
    juce::Image poweredFace, unpoweredFace, fallbackFace;
};
} // namespace Pellucida
