/*
 * Hosts one VST3 plug-in through JUCE for rendering and listing. load creates the first plug-in
 * found in a bundle at the setup currently held. Parameters can then be found and set by ID,
 * matched either as given or in hashed form. prepare sets a mono or stereo main bus and the
 * real-time flag and calls prepareToPlay. process and preroll then feed audio in blocks of the
 * prepared size. The `prepared` flag records that prepareToPlay has run, so releaseResources is
 * called only after it. The plug-in's own state is unpacked from the host's state XML to give the
 * plug-in's parameter IDs and current values.
 */
#include "Vst3Host.h"

#include "DecimalText.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Pellucida::render
{
namespace
{
// Returns the plug-in's VST3 component when the instance is a VST3 client, else nullptr, since
// only visitVST3Client sets it.
Steinberg::Vst::IComponent* componentOf (const juce::AudioPluginInstance& plugin)
{
    struct Finder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Finder finder;
    plugin.getExtensions (finder);
    return finder.component;
}

// Digits only and at most nine of them, so getIntValue stays within int.
bool isStepIndex (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 9 && text.containsOnly ("0123456789");
}

juce::String describeLayout (int channels)
{
    return channels == 1 ? "mono in/mono out" : "stereo in/stereo out";
}

/** Every element below `xml` (itself included) with an "id" attribute. */
void collectIdElements (const juce::XmlElement& xml, std::vector<const juce::XmlElement*>& found)
{
    if (xml.hasAttribute ("id"))
        found.push_back (&xml);
    for (const auto* child : xml.getChildIterator())
        collectIdElements (*child, found);
}
} // namespace

Vst3Host::Vst3Host() = default;

// Resources are released only if prepareToPlay ran.
Vst3Host::~Vst3Host()
{
    if (prepared)
        instance->releaseResources();
}

bool Vst3Host::load (const juce::File& bundle, juce::String& error)
{
    // Any earlier instance is released and dropped first, so a failed load leaves no plug-in
    // loaded.
    if (prepared)
        instance->releaseResources();

    instance.reset();
    prepared = false;

    if (! bundle.isDirectory() || ! bundle.hasFileExtension ("vst3"))
    {
        error = "no VST3 bundle at " + bundle.getFullPathName();
        return false;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = bundle.getFullPathName() + " holds no VST3 plug-in that can be loaded";
        return false;
    }

    // Only the first plug-in type found in the bundle is used.
    description = *found.getFirst();

    juce::String message;
    instance = format.createInstanceFromDescription (description, setup.sampleRate, setup.blockSize, message);

    if (instance == nullptr)
    {
        error = "the plug-in " + description.name.quoted() + " in " + bundle.getFullPathName()
              + " could not be created" + (message.isNotEmpty() ? ": " + message : juce::String());
        return false;
    }

    return true;
}

// Matches either the ID as given or its hashed form, so a plug-in's own ID such as "reduction"
// also finds a parameter the host knows only by the hashed number.
juce::AudioProcessorParameter* Vst3Host::findParameter (const juce::String& id) const
{
    if (instance == nullptr || id.isEmpty())
        return nullptr;

    const auto hashedId = vst3ParameterIdFor (id);

    for (auto* parameter : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == id || hosted->getParameterID() == hashedId)
                return parameter;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> Vst3Host::pluginStateXml() const
{
    if (instance == nullptr)
        return {};
    // The hosted instance's state holds the component's state, base64-encoded; a JUCE-made
    // plug-in's own state in it is its XML in the framework's binary form ("VC2!").
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    // The host state is itself in the binary XML form; its IComponent child holds the component
    // state as base64 text.
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    const auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    // Anything unexpected gives nullptr: no IComponent child, text that is not base64, fewer than
    // 8 bytes, or no "VC2!" tag at the start.
    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText().trim()) || bytes.getSize() < 8
        || std::memcmp (bytes.getData(), "VC2!", 4) != 0)
        return {};
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

juce::StringArray Vst3Host::getPluginParameterIds() const
{
    juce::StringArray ids;
    if (instance == nullptr)
        return ids;
    std::vector<const juce::XmlElement*> elements;
    const auto state = pluginStateXml();
    if (state != nullptr)
        collectIdElements (*state, elements);
    for (auto* parameter : instance->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        // Starts from the host's ID, or the index for a parameter JUCE does not host. It is
        // replaced by the ID of the first state element whose hash equals it, so the plug-in's own
        // names are listed wherever its state reveals them.
        juce::String id = hosted != nullptr ? hosted->getParameterID() : juce::String (parameter->getParameterIndex());
        for (const auto* element : elements)
            if (vst3ParameterIdFor (element->getStringAttribute ("id")) == id)
            {
                id = element->getStringAttribute ("id");
                break;
            }
        ids.add (id);
    }
    return ids;
}

std::optional<double> Vst3Host::getStateValue (const juce::String& id) const
{
    // The state is fetched again on each call, so the value reflects any setValue made just
    // before. The first element with this ID and a value attribute wins.
    std::vector<const juce::XmlElement*> elements;
    const auto state = pluginStateXml();
    if (state != nullptr)
        collectIdElements (*state, elements);
    for (const auto* element : elements)
        if (element->getStringAttribute ("id") == id && element->hasAttribute ("value"))
            return element->getDoubleAttribute ("value");
    return std::nullopt;
}

bool Vst3Host::setParameter (const juce::String& id, const juce::String& value, juce::String& error)
{
    auto* parameter = findParameter (id);

    if (parameter == nullptr)
    {
        error = "the plug-in has no parameter " + id.quoted();
        return false;
    }

    const auto text = value.trim();
    const auto name = parameter->getName (100);

    if (parameter->isDiscrete())
    {
        const auto steps = parameter->getNumSteps();
        // Keeps the divisor at least 1 for a parameter with a single step. With 3 steps, last is 2
        // and the steps sit at 0, 0.5 and 1.
        const auto last = std::max (steps - 1, 1);
        juce::StringArray stepTexts;

        for (int i = 0; i < steps; ++i)
            stepTexts.add (parameter->getText ((float) i / (float) last, 1024));

        // A digit string is always read as an index; any other text is matched case-insensitively
        // against the step texts, so "limit" finds "Limit".
        const auto index = isStepIndex (text) ? text.getIntValue() : stepTexts.indexOf (text, true);

        if (index < 0 || index >= steps)
        {
            error = name + " (" + id + ") takes a step index from 0 to " + juce::String (steps - 1)
                  + " or one of " + stepTexts.joinIntoString (", ") + ", not " + text.quoted();
            return false;
        }

        parameter->setValue ((float) index / (float) last);
        return true;
    }

    // The ends of the range as the plug-in shows them, and the unit its texts carry.
    const auto lowest = splitShownValue (parameter->getText (0.0f, 1024));
    const auto highest = splitShownValue (parameter->getText (1.0f, 1024));

    if (! lowest || ! highest)
    {
        error = name + " (" + id + ") shows no number at the ends of its range; set it by another means";
        return false;
    }

    // The ends are ordered, so a parameter shown from high to low still gets a working range
    // check.
    const auto low = std::min (lowest->number, highest->number);
    const auto high = std::max (lowest->number, highest->number);
    // A unit is expected only when both ends show the same one; otherwise the value is parsed with
    // no unit.
    const auto unit = lowest->unit == highest->unit ? lowest->unit : juce::String();
    const auto number = parseValueWithUnit (text, unit);

    if (! number || *number < low || *number > high)
    {
        error = name + " (" + id + ") takes a number from " + formatNumber (low) + " to " + formatNumber (high)
              + (unit.isNotEmpty() ? " (" + unit + ")" : juce::String()) + ", not " + text.quoted();
        return false;
    }

    // The number goes back through the plug-in's own text conversion, with nine decimals, so the
    // normalised value follows the plug-in's mapping and not a linear guess.
    parameter->setValue (parameter->getValueForText (formatNumber (*number, 9)));
    return true;
}

bool Vst3Host::prepare (const Setup& newSetup, juce::String& error)
{
    if (instance == nullptr)
    {
        error = "no plug-in is loaded";
        return false;
    }

    // `prepared` is cleared before any check, so a failing prepare leaves the plug-in unprepared
    // and process refuses to run.
    if (prepared)
        instance->releaseResources();

    prepared = false;

    if (newSetup.channels != 1 && newSetup.channels != 2)
    {
        error = juce::String (newSetup.channels) + " channels are not supported: 1 (mono) or 2 (stereo)";
        return false;
    }

    if (newSetup.sampleRate <= 0.0 || newSetup.blockSize <= 0)
    {
        error = "the sample rate and the block size must be positive";
        return false;
    }

    auto layout = instance->getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
    {
        error = "the plug-in has no main input or no main output bus";
        return false;
    }

    // Only main bus 0 on each side is changed; any other bus keeps the layout the plug-in
    // reported.
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (newSetup.channels);
    layout.inputBuses.getReference (0) = channelSet;
    layout.outputBuses.getReference (0) = channelSet;

    if (! instance->setBusesLayout (layout))
    {
        error = "the plug-in does not accept a " + describeLayout (newSetup.channels) + " layout";
        return false;
    }

    // Set before prepareToPlay, so the plug-in prepares in the right mode.
    instance->setNonRealtime (! newSetup.realtime);
    instance->prepareToPlay (newSetup.sampleRate, newSetup.blockSize);

    // The setup is stored only on success; process and preroll read the channel count and block
    // size from it.
    setup = newSetup;
    prepared = true;
    return true;
}

bool Vst3Host::process (juce::AudioBuffer<float>& audio, juce::String& error)
{
    if (! prepared)
    {
        error = "the plug-in is not prepared";
        return false;
    }

    if (audio.getNumChannels() != setup.channels)
    {
        error = "the audio has " + juce::String (audio.getNumChannels()) + " channels, the plug-in is prepared for "
              + juce::String (setup.channels);
        return false;
    }

    const auto total = audio.getNumSamples();

    // The last block is shorter when the length is not a multiple of the block size: 1000 samples
    // at 512 give 512 then 488.
    for (int start = 0; start < total; start += setup.blockSize)
    {
        const auto length = std::min (setup.blockSize, total - start);
        // This buffer refers to the caller's channel data from `start` on, so the plug-in
        // processes `audio` in place.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);

        noMidi.clear();
        // Holds the plug-in's callback lock around each block.
        const juce::ScopedLock lock (instance->getCallbackLock());
        instance->processBlock (block, noMidi);
    }

    return true;
}

bool Vst3Host::preroll (int milliseconds, juce::String& error)
{
    // Zero or a negative time feeds nothing and succeeds.
    if (milliseconds <= 0)
        return true;
    juce::AudioBuffer<float> silence (setup.channels, setup.blockSize);
    // The length is wall-clock time, not samples. The number of silent blocks depends on how fast
    // each is processed, with a 5 ms sleep after each.
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // Cleared each round, since processing writes the plug-in's output into this buffer.
        silence.clear();
        if (! process (silence, error))
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

int Vst3Host::getLatencySamples() const
{
    if (instance == nullptr)
        return 0;

    // The latency comes from the component's IAudioProcessor when that can be queried, and from
    // JUCE's own figure otherwise.
    if (auto* component = componentOf (*instance))
    {
        Steinberg::Vst::IAudioProcessor* processor = nullptr;

        if (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor))
                == Steinberg::kResultOk
            && processor != nullptr)
        {
            const auto latency = (int) processor->getLatencySamples();
            // Releases the reference that queryInterface added.
            processor->release();
            return latency;
        }
    }

    return instance->getLatencySamples();
}

juce::String Vst3Host::vst3ParameterIdFor (const juce::String& pluginParameterId)
{
    // Masks the String's hash to 31 bits and writes it in decimal, so the result is never
    // negative.
    return juce::String ((juce::uint32) pluginParameterId.hashCode() & 0x7fffffffu);
}
} // namespace Pellucida::render
