#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace Pellucida::render
{
/** Hosts one VST3 plug-in in-process for offline or real-time-style rendering.

    All calls belong on the message thread: the thread that owns the framework's MessageManager
    (a juce::ScopedJuceInitialiser_GUI in main). Audio is processed on the calling thread too, so
    a render is one straight run without a separate audio thread. No window is ever opened. */
class Vst3Host
{
public:
    struct Setup
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        int channels = 2;       // 1 or 2: the same count on the main input and the main output
        bool realtime = false;  // false: the plug-in is told it renders offline
    };

    Vst3Host();
    ~Vst3Host();

    /** Loads the first audio-effect class of the bundle at `bundle` (a "*.vst3" folder).
        On failure returns false and explains why in `error`. */
    bool load (const juce::File& bundle, juce::String& error);

    bool isLoaded() const noexcept { return instance != nullptr; }

    /** The description the bundle's factory gives: name, maker, version, category. */
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** The hosted instance, for everything the host has no call of its own for. */
    juce::AudioPluginInstance& getPlugin() const noexcept { return *instance; }

    /** The plug-in's parameter with the given ID, or null. `id` is either the hosted parameter's
        own ID (the VST3 parameter number) or the ID string the plug-in was written with; see
        vst3ParameterIdFor. */
    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

    /** The ID each parameter of the plug-in was written with, in the plug-in's parameter order:
        a VST3 host sees only numbers, so the IDs come from the plug-in's saved state, which a
        JUCE-made plug-in writes as elements with an "id" attribute, matched to the parameters
        through vst3ParameterIdFor. A parameter the state names no ID for keeps its hosted ID. */
    juce::StringArray getPluginParameterIds() const;

    /** The value the plug-in's saved state holds for the parameter with the plug-in ID `id`
        (the plug-in's own value, e.g. in dB, where the host sees 0 to 1), if it holds one. */
    std::optional<double> getStateValue (const juce::String& id) const;

    /** Sets a parameter from text, before or between renders. For a stepped parameter `value` is
        the step index ("0", "1", ...) or, in any case, one of the texts the plug-in shows for
        its steps ("Limit"); for a continuous one it is a decimal number, as the plug-in displays
        the value, optionally followed by the unit its texts carry ("-3", "-3 dB"), within the
        numbers it shows at the ends of its range, and is read by the plug-in's own text-to-value
        conversion. The whole text counts: nothing is guessed or clamped. False with a reason in
        `error` (for a number, the range) when there is no such parameter or the value is not one
        it can take; the parameter is then left as it was. */
    bool setParameter (const juce::String& id, const juce::String& value, juce::String& error);

    /** Sets the channel layout, the offline flag, the sample rate and the block size, and
        activates the plug-in. May be called again for another set-up. */
    bool prepare (const Setup& setup, juce::String& error);

    bool isPrepared() const noexcept { return prepared; }
    const Setup& getSetup() const noexcept { return setup; }

    /** Runs `audio` through the plug-in in place, in blocks of the prepared block size (the last
        one shorter). False with a reason in `error` when the plug-in is not prepared or `audio`
        does not have the prepared channel count. */
    bool process (juce::AudioBuffer<float>& audio, juce::String& error);

    /** The latency the plug-in reports now, in samples: asked from the plug-in's audio processor
        directly, so it is current right after prepare() (the framework's hosted instance only
        learns a changed latency later, through the message loop). */
    int getLatencySamples() const;

    /** Feeds blocks of silence for `milliseconds` of wall-clock time, a few milliseconds apart,
        as a host does between opening a plug-in and playing: a plug-in that loads in the
        background is ready when the audio starts. The output of these blocks is discarded. */
    bool preroll (int milliseconds, juce::String& error);

    /** The hosted parameter ID under which a JUCE-made VST3 plug-in publishes the parameter
        written with the string ID `pluginParameterId`: the string's hash code with the top bit
        cleared, as a decimal number. */
    static juce::String vst3ParameterIdFor (const juce::String& pluginParameterId);

private:
    /** The plug-in's own state inside the hosted instance's state, or null. */
    std::unique_ptr<juce::XmlElement> pluginStateXml() const;

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Setup setup;
    bool prepared = false;
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE (Vst3Host)
};
} // namespace Pellucida::render
