#pragma once

#include "Artefacts.h"

#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace Pellucida::e2e
{
/** Loads `bundle` (by default the built one) into `host`; the failure names the reason. */
inline testing::AssertionResult loadBundle (render::Vst3Host& host, const juce::File& bundle = builtBundle())
{
    juce::String error;

    if (! host.load (bundle, error))
        return testing::AssertionFailure() << error;

    return testing::AssertionSuccess();
}
/** The plug-in's own state inside the host's state `hostState` (the VST3 component's part, in
    the plug-in's container), or null when there is none. */
inline std::unique_ptr<juce::XmlElement> pluginStateXml (const juce::MemoryBlock& hostState)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText().trim()))
        return {};
    const auto start = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) juce::jmin<size_t> (bytes.getSize(), 4));
    if (start != "VC2!")
        return {};
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

/** The plug-in's own state inside the state `host` saves now. */
inline std::unique_ptr<juce::XmlElement> pluginStateXml (render::Vst3Host& host)
{
    juce::MemoryBlock hostState;
    host.getPlugin().getStateInformation (hostState);
    return pluginStateXml (hostState);
}
} // namespace Pellucida::e2e
