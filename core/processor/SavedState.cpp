// The processor's saved state: the parameter tree as XML in the framework's binary form, with
// the editor's view, the held Snap value, the remembered engine and the inactive A/B slot.
#include "core/presets/StoredNumber.h"
#include "core/presets/StrictXml.h"
#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace Pellucida
{
namespace
{
const char* const uiScaleAttribute = "uiScale";
const char* const advancedOpenAttribute = "advancedOpen";
const char* const abSelectedAttribute = "abSelected";
const char* const agSnapAttribute = "agSnap";
const char* const engineAttribute = "engine";
const char* const abInactiveTag = "AB_INACTIVE";
const char* const stateTag = "PARAMETERS";

constexpr size_t headerSize = 8;

/** The editor's window scale: 50 % to 300 % of its design size. */
constexpr double smallestScale = 0.5;
constexpr double largestScale = 3.0;
/** A held Snap make-up lies within this many dB either way (the engine holds no other). */
constexpr double snapLimitDb = 15.0;

/** What a state may hold. The plug-in's own are a root with one level of children, under 2 KB
    and about twenty different names; whatever goes far beyond these bounds is no state of this
    plug-in and is refused whole. The bounds keep the tree it would become small in depth (the
    framework walks trees recursively) and in names (each new name is inserted into a sorted
    table of all names the process knows). */
XmlLimits stateLimits()
{
    XmlLimits limits;
    limits.maxBytes = 4 * 1024 * 1024;
    limits.maxDepth = 32;
    limits.maxAttributes = 256;
    limits.maxNames = 1024;
    return limits;
}

/** The XML of a state container, or null when the data is no usable container: shorter than 9
    bytes, another magic, a length of 0 or with the sign bit set, text that parseStrictXml
    refuses within stateLimits, or a root element other than the parameter state's. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return {};
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0 || length >= 0x80000000u)
        return {};

    const auto available = static_cast<size_t> (sizeInBytes) - headerSize;
    auto textBytes = std::min (static_cast<size_t> (length), available);
    // The text ends at its terminating zero when one comes early.
    if (const void* zero = std::memchr (bytes + headerSize, 0, textBytes))
        textBytes = static_cast<size_t> (static_cast<const char*> (zero) - (bytes + headerSize));

    juce::String why;
    auto xml = parseStrictXml (bytes + headerSize, textBytes, stateLimits(), why);
    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return {};
    return xml;
}

bool isNumber (const juce::String& text)
{
    return readStoredNumber (text).has_value();
}

/** Replaces each parameter value in `root` that is no finite number ("abc", "0x10", NaN, an
    infinity; read as presets are read) with valueFor (the parameter). The values are those the
    parameter state reads: the "value" of each child with the "id" of a parameter (whatever its
    tag), and in the inactive A/B slot every attribute named after a parameter. Other content
    stays as it is. */
template <typename ValueFor>
void replaceValuesThatAreNoNumbers (juce::XmlElement& root, const juce::AudioProcessorValueTreeState& parameters, ValueFor&& valueFor)
{
    for (auto* child : root.getChildIterator())
    {
        if (child->hasTagName (abInactiveTag))
        {
            for (int i = 0; i < child->getNumAttributes(); ++i)
                if (auto* parameter = parameters.getParameter (child->getAttributeName (i)))
                    if (! isNumber (child->getAttributeValue (i)))
                        child->setAttribute (child->getAttributeName (i), valueFor (*parameter));
        }
        else if (auto* parameter = parameters.getParameter (child->getStringAttribute ("id")))
        {
            if (child->hasAttribute ("value") && ! isNumber (child->getStringAttribute ("value")))
                child->setAttribute ("value", valueFor (*parameter));
        }
    }
}

/** The number of a root attribute when it is one and lies within [lowest, highest]. */
std::optional<double> numberWithin (const juce::XmlElement& xml, const char* attribute, double lowest, double highest)
{
    if (! xml.hasAttribute (attribute))
        return std::nullopt;
    const auto number = readStoredNumber (xml.getStringAttribute (attribute));
    if (! number || *number < lowest || *number > highest)
        return std::nullopt;
    return number;
}

double plainDefault (const juce::RangedAudioParameter& parameter)
{
    return static_cast<double> (parameter.convertFrom0to1 (parameter.getDefaultValue()));
}

double plainValue (const juce::RangedAudioParameter& parameter)
{
    return static_cast<double> (parameter.convertFrom0to1 (parameter.getValue()));
}

/** The parameter tree of `xml`, which gives up its children: its attributes and the children
    `keep` accepts. The children are taken out first, each from the front of the list, so that
    the root's attributes are copied in one walk along them; copying them one by one by index
    walks the lists again for each, at a cost that grows with the square of their number. */
template <typename Keep>
juce::ValueTree treeFromXml (juce::XmlElement& xml, Keep&& keep)
{
    std::vector<std::unique_ptr<juce::XmlElement>> children;
    while (auto* child = xml.getFirstChildElement())
    {
        xml.removeChildElement (child, false);
        children.emplace_back (child);
    }
    auto tree = juce::ValueTree::fromXml (xml);
    for (const auto& child : children)
        if (keep (*child))
            tree.appendChild (juce::ValueTree::fromXml (*child), nullptr);
    return tree;
}

/** Takes out of the state `xml` (as getStateInformation builds it) whatever the plug-in does not
    know itself: root attributes other than its own (and, when `withPresetPath` is false, the
    preset path too), children other than the parameters' and the inactive A/B slot, and
    attributes of that slot named after no parameter. What is left is the plug-in's own state, a
    few kilobytes. */
void removeUnknownContent (juce::XmlElement& xml, const juce::AudioProcessorValueTreeState& parameters, bool withPresetPath)
{
    const juce::StringArray ownAttributes { uiScaleAttribute, advancedOpenAttribute, abSelectedAttribute, agSnapAttribute, engineAttribute };
    for (int i = xml.getNumAttributes(); --i >= 0;)
    {
        const auto name = xml.getAttributeName (i);
        if (! ownAttributes.contains (name) && ! (withPresetPath && name == presetPathProperty.toString()))
            xml.removeAttribute (name);
    }
    std::vector<juce::XmlElement*> unknown;
    for (auto* child : xml.getChildIterator())
    {
        if (child->hasTagName (abInactiveTag))
        {
            for (int i = child->getNumAttributes(); --i >= 0;)
                if (parameters.getParameter (child->getAttributeName (i)) == nullptr)
                    child->removeAttribute (child->getAttributeName (i));
            child->deleteAllChildElements();
        }
        else if (parameters.getParameter (child->getStringAttribute ("id")) == nullptr)
        {
            unknown.push_back (child);
        }
        else
        {
            child->deleteAllChildElements();
        }
    }
    for (auto* child : unknown)
        xml.removeChildElement (child, true);
}

int roundChoice (float value, int highest) noexcept
{
    return juce::jlimit (0, highest, static_cast<int> (std::lround (value)));
}
} // namespace

void PellucidaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::ValueTree inactive;
    {
        const juce::ScopedLock lock (stateLock);
        xml = valueTreeState.copyState().createXml();
        inactive = abInactiveState;
    }
    if (xml == nullptr)
        return;
    // The parameters hold finite values only; where the tree holds another (a preset may have
    // brought one, which the parameter refused), the parameter's own value is written.
    replaceValuesThatAreNoNumbers (*xml, valueTreeState, plainValue);

    // A scale the window took outside its range (a host may size it so) is saved as the nearest
    // one a restore takes.
    const float scale = uiScale.load();
    if (std::isfinite (scale) && scale > 0.0f)
        xml->setAttribute (uiScaleAttribute, juce::jlimit (smallestScale, largestScale, static_cast<double> (scale)));
    xml->setAttribute (advancedOpenAttribute, advancedOpen.load() ? "1" : "0");
    xml->setAttribute (abSelectedAttribute, abSelected.load() ? "B" : "A");

    if (! inactive.isValid())
        inactive = buildAbSnapshot();
    if (auto inactiveXml = inactive.createXml())
        xml->addChildElement (inactiveXml.release());

    // The Snap value: a restored one the audio thread has not taken yet is the one to keep;
    // otherwise the held one, unless a capture is running.
    if (engine.autoGainMode.load() == 2)
    {
        bool haveSnap = false;
        float snap = 0.0f;
        if (engine.snapRestoreRequested.load (std::memory_order_acquire))
        {
            snap = engine.snapRestoreDb.load (std::memory_order_relaxed);
            haveSnap = true;
        }
        else if (engine.publishedSnapHeld.load() && ! engine.autoGainCapturing.load())
        {
            snap = engine.publishedSnapDb.load();
            haveSnap = true;
        }
        if (haveSnap && std::isfinite (snap) && std::abs (snap) <= snapLimitDb)
            xml->setAttribute (agSnapAttribute, static_cast<double> (snap));
    }

    if (getUiPrefs().rememberEngine.load() && engineChoice.load() >= 0)
        xml->setAttribute (engineAttribute, engineChoice.load() == 1 ? "gpu" : "cpu");

    copyXmlToBinary (*xml, destData);

    // A state the next restore would refuse is never saved: content the plug-in does not know,
    // which a restore keeps, can grow past the bounds when it is written again (characters
    // escaped, the plug-in's own attributes added), and the instance's settings would be lost
    // with it at the next reopen. Then only the plug-in's own state is saved.
    for (const bool withPresetPath : { true, false })
    {
        if (readStateXml (destData.getData(), static_cast<int> (destData.getSize())) != nullptr)
            return;
        removeUnknownContent (*xml, valueTreeState, withPresetPath);
        destData.reset();
        copyXmlToBinary (*xml, destData);
    }
}

void PellucidaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    stateTaken = false;
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;
    // A stored value that is no finite number counts as absent: the parameter's default takes
    // its place, in the tree too, so that the restored tree holds a number and so does a save.
    replaceValuesThatAreNoNumbers (*xml, valueTreeState, plainDefault);

    // The window scale and the Snap value are taken only when they are numbers within their
    // ranges; otherwise the instance keeps its own scale, and a Snap value counts as absent.
    if (const auto scale = numberWithin (*xml, uiScaleAttribute, smallestScale, largestScale))
        uiScale = static_cast<float> (*scale);
    xml->removeAttribute (uiScaleAttribute);

    advancedOpen = xml->getIntAttribute (advancedOpenAttribute, 0) != 0;
    xml->removeAttribute (advancedOpenAttribute);

    const bool slotB = xml->getStringAttribute (abSelectedAttribute, "A") == "B";
    xml->removeAttribute (abSelectedAttribute);

    juce::ValueTree storedInactive;
    if (auto* child = xml->getChildByName (abInactiveTag))
        storedInactive = juce::ValueTree::fromXml (*child);

    const auto snapDb = numberWithin (*xml, agSnapAttribute, -snapLimitDb, snapLimitDb);
    xml->removeAttribute (agSnapAttribute);

    const auto engineText = xml->getStringAttribute (engineAttribute);
    xml->removeAttribute (engineAttribute);

    // The auto-gain mode as stored: a value outside the parameter's range (3, say) sets Snap
    // through the parameter but asks for no Snap value.
    double storedAutoGainMode = -1.0;
    bool autoGainModeStored = false;
    for (auto* param : xml->getChildIterator())
        if (param->getStringAttribute ("id") == ParameterIds::autoGainMode && param->hasAttribute ("value"))
        {
            storedAutoGainMode = param->getDoubleAttribute ("value");
            autoGainModeStored = true;
            break;
        }

    {
        const juce::ScopedLock lock (stateLock);
        valueTreeState.replaceState (treeFromXml (*xml, [] (const juce::XmlElement& child) { return ! child.hasTagName (abInactiveTag); }));
    }

    if (getUiPrefs().rememberEngine.load() && (engineText == "gpu" || engineText == "cpu"))
    {
        const int choice = engineText == "gpu" ? 1 : 0;
        engineChoice = choice;
        if ((choice == 1) != engine.gpuEnabled.load())
            engine.setGpuEnabled (choice == 1);
    }

    undoManager.clearUndoHistory();

    engine.inputTrimDb = rawValue (ParameterIds::inputTrim);

    const bool autoGainOn = rawValue (ParameterIds::autoGain) > 0.5f;
    if (autoGainOn && ! engine.autoGainEnabled.load())
        engine.snapRearm = true;
    engine.autoGainEnabled = autoGainOn;
    updateStaticAutoGain();

    const float modeValue = rawValue (ParameterIds::autoGainMode);
    engine.autoGainMode = roundChoice (modeValue, 2);
    const double requestedMode = autoGainModeStored ? storedAutoGainMode : static_cast<double> (modeValue);
    if (std::isfinite (requestedMode) && std::abs (requestedMode) < 1.0e6 && std::lround (requestedMode) == 2 && autoGainOn)
    {
        if (snapDb)
        {
            // The value first, then its request flag: the audio thread takes the flag with an
            // exchange and then reads the value.
            engine.snapRestoreDb.store (static_cast<float> (*snapDb), std::memory_order_relaxed);
            engine.snapRestoreRequested.store (true, std::memory_order_release);
        }
        else
        {
            engine.snapRestoreRequested.store (false, std::memory_order_relaxed);
            engine.captureRequested.exchange (true);
        }
    }
    else
    {
        // A Snap value an earlier restore asked for belongs to that state, not to this one.
        engine.snapRestoreRequested.store (false, std::memory_order_relaxed);
    }

    abSelected = slotB;
    setAbInactiveState (storedInactive.isValid() ? storedInactive : buildAbSnapshot());
    stateTaken = true;
}
} // namespace Pellucida
