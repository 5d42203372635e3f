/*
 * Wraps one framework parameter so that no NaN or infinity ever becomes its value. The constructor
 * copies the wrapped parameter's ID, version hint, name and attributes into the base class, and
 * every getter forwards to the wrapped object, so both report the same thing. setValue is the one
 * place a value is checked: a value that is not finite is dropped and a flag is raised, which
 * takeRefusal reads and clears.
 */
#include "core/processor/FiniteParameter.h"

#include <cmath>

namespace Pellucida
{
namespace
{
// Copies the wrapped parameter's label, category and flags, so that what the base class stores
// matches what the forwarding getters below return.
juce::AudioProcessorParameterWithIDAttributes attributesOf (const juce::RangedAudioParameter& p)
{
    return juce::AudioProcessorParameterWithIDAttributes()
        .withLabel (p.getLabel())
        .withCategory (p.getCategory())
        .withMeta (p.isMetaParameter())
        .withAutomatable (p.isAutomatable())
        .withInverted (p.isOrientationInverted());
}
} // namespace

// The base class is built before the `inner` member, so `wrappedParameter` still owns its object
// while the base's arguments are read from it; it is moved into `inner` only afterwards.
FiniteParameter::FiniteParameter (std::unique_ptr<juce::RangedAudioParameter> wrappedParameter)
    : juce::RangedAudioParameter (juce::ParameterID (wrappedParameter->paramID, wrappedParameter->getVersionHint()),
                                  wrappedParameter->name, attributesOf (*wrappedParameter)),
      inner (std::move (wrappedParameter))
{
}

FiniteParameter::~FiniteParameter() = default;

const juce::NormalisableRange<float>& FiniteParameter::getNormalisableRange() const
{
    return inner->getNormalisableRange();
}

// The value always comes from the wrapped parameter, so a refused value never shows up here.
float FiniteParameter::getValue() const
{
    return wrapped().getValue();
}

// No lock or allocation, because the audio thread and host automation call this too. Relaxed
// ordering is enough because only the flag itself is exchanged in takeRefusal.
void FiniteParameter::setValue (float newValue)
{
    if (std::isfinite (newValue))
        wrapped().setValue (newValue);
    else
        refused.store (true, std::memory_order_relaxed);
}

float FiniteParameter::getDefaultValue() const
{
    return wrapped().getDefaultValue();
}

juce::String FiniteParameter::getName (int maximumStringLength) const
{
    return wrapped().getName (maximumStringLength);
}

juce::String FiniteParameter::getLabel() const
{
    return wrapped().getLabel();
}

juce::AudioProcessorParameter::Category FiniteParameter::getCategory() const
{
    return wrapped().getCategory();
}

int FiniteParameter::getNumSteps() const
{
    return wrapped().getNumSteps();
}

bool FiniteParameter::isDiscrete() const
{
    return wrapped().isDiscrete();
}

bool FiniteParameter::isBoolean() const
{
    return wrapped().isBoolean();
}

bool FiniteParameter::isOrientationInverted() const
{
    return wrapped().isOrientationInverted();
}

bool FiniteParameter::isAutomatable() const
{
    return wrapped().isAutomatable();
}

bool FiniteParameter::isMetaParameter() const
{
    return wrapped().isMetaParameter();
}

juce::String FiniteParameter::getText (float normalisedValue, int maximumStringLength) const
{
    return wrapped().getText (normalisedValue, maximumStringLength);
}

float FiniteParameter::getValueForText (const juce::String& text) const
{
    return wrapped().getValueForText (text);
}

juce::String FiniteParameter::getCurrentValueAsText() const
{
    return wrapped().getCurrentValueAsText();
}

juce::StringArray FiniteParameter::getAllValueStrings() const
{
    return wrapped().getAllValueStrings();
}
} // namespace Pellucida
