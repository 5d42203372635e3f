#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Pellucida
{
/** The configuration button and its menu in the top bar's right corner. Its menu and request
    flags come with the editor's configuration work; until then the panel is an empty area. */
class ConfigPanel : public juce::Component
{
public:
    explicit ConfigPanel (juce::AudioProcessorValueTreeState& state) : valueTreeState (state) { setName ("configPanel"); }

    juce::AudioProcessorValueTreeState& valueTreeState;
};
} // namespace Pellucida
