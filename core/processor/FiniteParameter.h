#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace Pellucida
{
/** One of the processor's parameters: the framework's parameter object it owns does all the work
    (range, value, default, text conversions, steps, attributes), and this one only stands in
    front of it so that its value is always a finite number.

    Every write of a value ends in setValue (the host's automation and its normalised values
    through the format wrapper, the parameter state's tree, the editor's attachments,
    setValueNotifyingHost), and the framework's parameter types keep that function to
    themselves, so the check sits here: a value that is NaN or infinite is refused, and the
    parameter keeps the value it has. The listeners that setValueNotifyingHost calls afterwards
    still hear the value they were given; those of the parameter state read the parameter's own
    value back, so the audio thread's values stay finite too, and the others (the host's wrapper,
    the editor's controls) are told the kept value soon after (see takeRefusal). */
class FiniteParameter final : public juce::RangedAudioParameter
{
public:
    explicit FiniteParameter (std::unique_ptr<juce::RangedAudioParameter> wrappedParameter);
    ~FiniteParameter() override;

    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    float getValue() const override;
    /** Takes `newValue` when it is a finite number; otherwise keeps the value and notes the
        refusal (see takeRefusal). Real-time safe. */
    void setValue (float newValue) override;

    /** Whether a value was refused since the last call. The listeners were told the refused value
        (the framework tells them whatever it was given): the owner then tells them the value the
        parameter kept, on the message thread (see PellucidaProcessor::timerCallback). */
    bool takeRefusal() noexcept { return refused.exchange (false, std::memory_order_relaxed); }
    float getDefaultValue() const override;

    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    Category getCategory() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    bool isOrientationInverted() const override;
    bool isAutomatable() const override;
    bool isMetaParameter() const override;

    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::String getCurrentValueAsText() const override;
    juce::StringArray getAllValueStrings() const override;

private:
    /** The wrapped parameter through its base class, where its overrides are public. */
    juce::AudioProcessorParameter& wrapped() const noexcept { return *inner; }

    const std::unique_ptr<juce::RangedAudioParameter> inner;
    std::atomic<bool> refused { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteParameter)
};
} // namespace Pellucida
