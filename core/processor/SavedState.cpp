// The processor's saved state: the parameter tree as XML in the framework's binary form, with
// the editor's view, the held Snap value, the remembered engine and the inactive A/B slot.
#include "core/presets/StoredNumber.h"
#include "core/presets/StrictXml.h"
#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"
#include "core/processor/StateText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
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
const char* const parameterTag = "PARAM";
const char* const idAttribute = "id";
const char* const valueAttribute = "value";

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
    table of all names the process knows). A save keeps within them too. */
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

/** The value a stored element gives its parameter: the number its attribute holds, read once
    (the tree gets the number, never the text, so the framework never reads the text again and
    takes it for another), or the parameter's default when the attribute is missing or holds no
    finite number. */
double storedValue (const juce::XmlElement& element, const char* attribute, const juce::RangedAudioParameter& parameter)
{
    if (element.hasAttribute (attribute))
        if (const auto number = readStoredNumber (element.getStringAttribute (attribute)))
            return *number;
    return plainDefault (parameter);
}

int roundChoice (float value, int highest) noexcept
{
    return juce::jlimit (0, highest, static_cast<int> (std::lround (value)));
}
} // namespace

void PellucidaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree tree, inactive;
    {
        const juce::ScopedLock lock (stateLock);
        tree = valueTreeState.copyState();
        inactive = abInactiveState;
    }
    if (! inactive.isValid())
        inactive = buildAbSnapshot();

    // The root's own attributes, after the tree's properties.
    std::vector<std::pair<const char*, juce::String>> own;
    // A scale the window took outside its range (a host may size it so) is saved as the nearest
    // one a restore takes.
    const float scale = uiScale.load();
    if (std::isfinite (scale) && scale > 0.0f)
        own.emplace_back (uiScaleAttribute, formatNumber (juce::jlimit (smallestScale, largestScale, static_cast<double> (scale))));
    own.emplace_back (advancedOpenAttribute, advancedOpen.load() ? "1" : "0");
    own.emplace_back (abSelectedAttribute, abSelected.load() ? "B" : "A");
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
            own.emplace_back (agSnapAttribute, formatNumber (static_cast<double> (snap)));
    }
    if (getUiPrefs().rememberEngine.load() && engineChoice.load() >= 0)
        own.emplace_back (engineAttribute, engineChoice.load() == 1 ? "gpu" : "cpu");

    const auto limits = stateLimits();
    StateText text (limits);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <";
    text.reserveName (stateTag);

    std::string ownAttributes;
    for (const auto& [name, value] : own)
    {
        ownAttributes += ownAttribute (name, value);
        text.reserveName (name);
    }

    // The tree's children: the first with each parameter's "id" is that parameter's, written as
    // the plug-in writes it (its "id" and its value as the parameter holds it: a value the
    // parameter refused is never written); a later one with the same "id", or an inactive slot
    // (it comes last, from the processor), is not written at all; any other is unknown content.
    std::vector<std::string> parameterElements ((size_t) tree.getNumChildren());
    std::vector<bool> isUnknown ((size_t) tree.getNumChildren(), false);
    std::unordered_set<std::string> written;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);
        const auto id = child.getProperty (idAttribute).toString();
        if (auto* parameter = valueTreeState.getParameter (id))
        {
            if (! written.insert (id.toStdString()).second)
                continue;
            auto& piece = parameterElements[(size_t) i];
            piece = std::string ("<") + parameterTag + ownAttribute (idAttribute, id)
                    + ownAttribute (valueAttribute, formatNumber (static_cast<double> (parameter->convertFrom0to1 (parameter->getValue()))))
                    + "/>";
            text.reserveBytes (piece.size());
            text.reserveName (parameterTag);
            text.reserveName (idAttribute);
            text.reserveName (valueAttribute);
        }
        else if (child.getType().toString() != abInactiveTag)
        {
            isUnknown[(size_t) i] = true;
        }
    }

    // The inactive slot: the values of the parameters snapshots hold, as numbers.
    std::string slot = std::string ("<") + abInactiveTag;
    text.reserveName (abInactiveTag);
    for (int i = 0; i < inactive.getNumProperties(); ++i)
    {
        const auto name = inactive.getPropertyName (i);
        if (valueTreeState.getParameter (name) == nullptr || abExcludedParameterIds.contains (name.toString()))
            continue;
        if (const auto number = readStoredNumber (inactive.getProperty (name)))
        {
            slot += ownAttribute (name.toString().toRawUTF8(), formatNumber (*number));
            text.reserveName (name.toString().toStdString());
        }
    }
    slot += "/>";
    const std::string end = std::string ("</") + stateTag + ">";
    text.reserveBytes (declaration.size() + std::strlen (stateTag) + ownAttributes.size() + 1 + slot.size() + end.size());

    text.appendOwn (declaration + stateTag);
    // The tree's properties: the preset path and what a restore kept. One of the plug-in's own
    // names there is left out: the plug-in writes its own value after them.
    const juce::StringArray ownNames { uiScaleAttribute, advancedOpenAttribute, abSelectedAttribute, agSnapAttribute, engineAttribute };
    std::vector<juce::Identifier> rootNames;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (ownNames.contains (name.toString()) || std::find (rootNames.begin(), rootNames.end(), name) != rootNames.end()
            || static_cast<int> (own.size() + rootNames.size()) >= limits.maxAttributes)
            continue;
        if (text.appendUnknownAttribute (name, tree.getProperty (name)))
            rootNames.push_back (name);
    }
    text.appendOwn (ownAttributes + ">");
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        if (! parameterElements[(size_t) i].empty())
            text.appendOwn (parameterElements[(size_t) i]);
        else if (isUnknown[(size_t) i])
            text.appendUnknownChild (tree.getChild (i));
    }
    text.appendOwn (slot + end);

    // The container: magic, length, the text, a zero byte.
    const auto& xml = text.str();
    destData.setSize (headerSize + xml.size() + 1);
    auto* bytes = static_cast<char*> (destData.getData());
    std::memcpy (bytes, "VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian (static_cast<uint32_t> (xml.size()));
    std::memcpy (bytes + 4, &length, 4);
    std::memcpy (bytes + headerSize, xml.data(), xml.size());
    bytes[headerSize + xml.size()] = 0;
}

void PellucidaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    stateTaken = false;
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // The window scale and the Snap value are taken only when they are numbers within their
    // ranges; otherwise the instance keeps its own scale, and a Snap value counts as absent.
    if (const auto scale = numberWithin (*xml, uiScaleAttribute, smallestScale, largestScale))
        uiScale = static_cast<float> (*scale);
    xml->removeAttribute (uiScaleAttribute);

    // On when its number (its whole part) is not 0.
    const auto open = readStoredNumber (xml->getStringAttribute (advancedOpenAttribute));
    advancedOpen = open.has_value() && std::trunc (*open) != 0.0;
    xml->removeAttribute (advancedOpenAttribute);

    const bool slotB = xml->getStringAttribute (abSelectedAttribute, "A") == "B";
    xml->removeAttribute (abSelectedAttribute);

    const auto snapDb = numberWithin (*xml, agSnapAttribute, -snapLimitDb, snapLimitDb);
    xml->removeAttribute (agSnapAttribute);

    const auto engineText = xml->getStringAttribute (engineAttribute);
    xml->removeAttribute (engineAttribute);

    // The inactive slot: the first "AB_INACTIVE" child. It keeps the values of the parameters
    // snapshots hold, each read once as a number (a value that is none takes the parameter's
    // default); a switch applies those numbers.
    juce::ValueTree storedInactive;
    if (const auto* child = xml->getChildByName (abInactiveTag))
    {
        storedInactive = juce::ValueTree (abInactiveTag);
        for (int i = 0; i < child->getNumAttributes(); ++i)
        {
            const auto& name = child->getAttributeName (i);
            auto* parameter = valueTreeState.getParameter (name);
            if (parameter == nullptr || abExcludedParameterIds.contains (name))
                continue;
            const auto number = readStoredNumber (child->getAttributeValue (i));
            storedInactive.setProperty (name, number ? *number : plainDefault (*parameter), nullptr);
        }
    }

    // The parameter tree: the root's other attributes (the preset path, unknown ones) and its
    // children in their order. A parameter's stored element (the first with its "id") becomes a
    // "PARAM" with its number; a later one with the same "id" and the inactive slot are left
    // out; other children are kept as they are. The children are taken out first, each from the
    // front of the list, so that the root's attributes are copied in one walk along them.
    const auto stored = storedParameterElements (*xml, [this] (const juce::String& id) { return valueTreeState.getParameter (id) != nullptr; });
    std::vector<std::unique_ptr<juce::XmlElement>> children;
    while (auto* child = xml->getFirstChildElement())
    {
        xml->removeChildElement (child, false);
        children.emplace_back (child);
    }
    xml->setTagName (stateTag);
    auto tree = juce::ValueTree::fromXml (*xml);
    // The auto-gain mode as stored: a value outside the parameter's range (3, say) sets Snap
    // through the parameter but asks for no Snap value.
    std::optional<double> storedAutoGainMode;
    for (const auto& child : children)
    {
        const auto id = child->getStringAttribute (idAttribute);
        if (auto* parameter = valueTreeState.getParameter (id))
        {
            const auto first = stored.find (id);
            if (first == stored.end() || first->second != child.get())
                continue;
            const double value = storedValue (*child, valueAttribute, *parameter);
            if (id == ParameterIds::autoGainMode && child->hasAttribute (valueAttribute))
                storedAutoGainMode = value;
            juce::ValueTree element (parameterTag);
            element.setProperty (idAttribute, id, nullptr);
            element.setProperty (valueAttribute, value, nullptr);
            tree.appendChild (element, nullptr);
        }
        else if (! child->hasTagName (abInactiveTag))
        {
            tree.appendChild (juce::ValueTree::fromXml (*child), nullptr);
        }
    }

    {
        const juce::ScopedLock lock (stateLock);
        valueTreeState.replaceState (tree);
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
    const double requestedMode = storedAutoGainMode.value_or (static_cast<double> (modeValue));
    if (std::abs (requestedMode) < 1.0e6 && std::lround (requestedMode) == 2 && autoGainOn)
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
