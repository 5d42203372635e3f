#pragma once

#include "core/processor/PellucidaProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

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

/** A state container around an XML text given as bytes, exactly (any bytes, any size). */
inline juce::MemoryBlock containerOfText (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (static_cast<int> (text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** The process's locale set to `name` for a while (the host's locale, which a plug-in shares):
    available() says whether it could be set. */
class ScopedLocale
{
public:
    explicit ScopedLocale (const char* name) : previous (std::setlocale (LC_ALL, nullptr))
    {
        set = std::setlocale (LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale (LC_ALL, previous.c_str()); }
    bool available() const noexcept { return set; }

private:
    const std::string previous;
    bool set = false;
};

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
