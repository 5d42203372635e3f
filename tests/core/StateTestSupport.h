#pragma once

#include "core/processor/PellucidaProcessor.h"

#include <gtest/gtest.h>

namespace Pellucida::test
{
inline void setPlain (PellucidaProcessor& p, const char* id, float value)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float plain (const PellucidaProcessor& p, const char* id)
{
    return p.valueTreeState.getRawParameterValue (id)->load();
}

inline juce::MemoryBlock saveState (PellucidaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restoreState (PellucidaProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

/** The XML text inside a saved state. */
inline std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

/** A state container around an XML text, as the framework writes it. */
inline juce::MemoryBlock containerFor (const juce::String& xmlText)
{
    auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** Every parameter's plain value, by ID. */
inline std::map<juce::String, float> parameterValues (const PellucidaProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}
} // namespace Pellucida::test
