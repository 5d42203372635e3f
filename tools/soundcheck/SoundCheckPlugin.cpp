/*
 * Wraps a VST3 host so the soundcheck can measure the plug-in under fixed conditions. Loading
 * checks that every ID in parameterIds exists. open() then applies the auto-gain and Gain
 * defaults, prepares a mono set-up at the given rate and block size, and prerolls silence.
 * Afterwards, set() or setModeAndReduction() followed by settle() changes a setting. run() then
 * renders a signal through the host with a silent lead-in and a latency tail. run() reads the
 * block size and rate back from the host's set-up, so it depends on open() having prepared the
 * host first.
 */
#include "SoundCheckPlugin.h"

#include "tools/common/ToolPaths.h"

#include <algorithm>
#include <cmath>

namespace Pellucida::soundcheck
{
namespace
{
juce::String noParameter (const char* id)
{
    // The message lists every ID of parameterIds, joined with commas, so the reader sees the full
    // set the soundcheck expects.
    return "the plug-in has no parameter with the ID " + juce::String (id).quoted()
         + " (pellucida-soundcheck sets " + juce::StringArray (parameterIds.begin(), (int) parameterIds.size()).joinIntoString (", ")
         + "); its figures would be for a setting never applied";
}
} // namespace

bool checkParameterIds (const render::Vst3Host& host, std::initializer_list<const char*> ids, juce::String& error)
{
    // Stops at the first missing ID; when all are found, error is left as the caller passed it.
    for (const auto* id : ids)
        if (host.findParameter (id) == nullptr)
        {
            error = noParameter (id);
            return false;
        }
    return true;
}

bool Plugin::load (const juce::File& bundle, juce::String& error)
{
    if (! host.isLoaded())
    {
        // The host is loaded only on the first call; later calls skip loading but still re-check
        // the IDs.
        const auto loaded = host.load (bundle, error);
        // The framework changes into the bundle's folder to load it.
        tools::returnToWorkingFolder();
        if (! loaded)
            return false;
    }
    return checkParameterIds (host, parameterIds, error);
}

bool Plugin::open (const juce::File& bundle, double rate, int block, juce::String& error)
{
    // Gain at -10 dB (of its -30 to +30 dB): 0 dB of make-up.
    if (! load (bundle, error) || ! set ("autogain", 0.0f, error) || ! set ("outputgain", 20.0f / 60.0f, error))
        return false;
    // The parameters are set before prepare(), and the set-up is always mono whatever the bundle
    // supports.
    render::Vst3Host::Setup setup;
    setup.sampleRate = rate;
    setup.blockSize = block;
    setup.channels = 1;
    if (! host.prepare (setup, error))
        return false;
    // The models of the family load in the background; feed silence meanwhile.
    return host.preroll (3000, error);
}

bool Plugin::set (const char* id, float normalised, juce::String& error)
{
    auto* parameter = host.findParameter (id);
    if (parameter == nullptr)
    {
        error = noParameter (id);
        return false;
    }
    parameter->setValue (normalised);
    return true;
}

bool Plugin::setModeAndReduction (float mode, float reduction, juce::String& error)
{
    // Short-circuits: if mode cannot be set, reduction is left untouched and error names mode.
    return set ("mode", mode, error) && set ("reduction", reduction, error);
}

bool Plugin::settle (juce::String& error)
{
    return host.preroll (700, error);
}

Signal Plugin::run (const Signal& input, juce::String& error)
{
    const auto block = host.getSetup().blockSize;
    const auto rate = host.getSetup().sampleRate;
    // Lead-in of at least one second, rounded up to whole blocks: 48000 Hz at 512 gives
    // ceil(93.75) = 94 blocks, or 48128 samples.
    const auto lead = (int64_t) std::ceil (rate / block) * block;
    const auto latency = (int64_t) host.getLatencySamples();
    auto total = lead + (int64_t) input.size() + latency;
    // Rounds up to a whole number of blocks: 48128 + 1000 input + 64 latency = 49192, which
    // becomes 97 blocks, or 49664 samples.
    total = (total + block - 1) / block * block;
    juce::AudioBuffer<float> audio (1, (int) total);
    // Cleared so the lead-in, the padding and the latency tail are all silence.
    audio.clear();
    std::copy (input.begin(), input.end(), audio.getWritePointer (0) + lead);
    // An empty Signal marks failure; error carries the reason.
    if (! host.process (audio, error))
        return {};
    // Skipping the lead and the latency makes output sample i line up with input sample i; the
    // latency tail keeps out + input.size() inside the buffer.
    const auto* out = audio.getReadPointer (0) + lead + latency;
    return Signal (out, out + input.size());
}
} // namespace Pellucida::soundcheck
