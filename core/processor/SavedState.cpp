// The processor's saved state: the parameter tree as XML in the framework's binary form, with
// the editor's view, the held Snap value, the remembered engine and the inactive A/B slot.
#include "core/presets/StoredNumber.h"
#include "core/presets/StrictXml.h"
#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"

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

/** Whether XML can hold the character at all (its Char production): no reader takes a state
    with another, not even as a character reference. */
constexpr bool isXmlCharacter (uint32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/** The characters the framework writes into an attribute value as they are; it writes every
    other one as a reference. */
bool isWrittenAsItIs (uint32_t c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && c < 0x80 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int> (c)) != nullptr;
}

/** Appends `text` as the framework writes an attribute value: its plain characters as they
    are, '&', '"', '>' and '<' as "&amp;", "&quot;", "&gt;" and "&lt;", every other character as
    "&#N;". False when the text holds a character XML cannot hold (what was appended is then
    no use). */
bool appendEscaped (std::string& out, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<uint32_t> (p.getAndAdvance());
        if (! isXmlCharacter (c))
            return false;
        if (isWrittenAsItIs (c))
        {
            out += static_cast<char> (c);
            continue;
        }
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            default:
                out += "&#";
                out += std::to_string (c);
                out += ';';
                break;
        }
    }
    return true;
}

/** A number as the plug-in writes it (the framework's form of a double, as its value trees
    write one). */
juce::String formatNumber (double number)
{
    return juce::var (number).toString();
}

/** The XML text of a state, written in one pass as the framework writes XML on one line (what
    copyXmlToBinary writes: its declaration, a space, the elements), and within the bounds
    readStateXml enforces, so that the next restore takes every state saved.

    The plug-in's own content (its root attributes, one "PARAM" with "id" and "value" per
    parameter, the inactive A/B slot) is reserved first; the content it does not know (the
    tree's other properties, the preset path among them, and children) is written in its order,
    each root attribute and each child with all it holds only when it fits beside what is
    reserved: the text's size, its different names, the attributes on an element, the depth.
    A piece that does not fit, or holds a character XML cannot hold, is left out whole. Each
    character is written at most once: the time follows the size of the state. */
class StateText
{
public:
    explicit StateText (const XmlLimits& l) : limits (l) { text.reserve (4096); }

    /** Counts a name of the plug-in's own content (written whatever else is left out). */
    void reserveName (const std::string& name) { names.insert (name); }
    /** Counts bytes of the plug-in's own content still to be written. */
    void reserveBytes (size_t bytes) noexcept { reserved += bytes; }

    /** Appends a piece of the plug-in's own content counted by reserveBytes. */
    void appendOwn (const std::string& piece)
    {
        text += piece;
        reserved -= std::min (reserved, piece.size());
    }

    /** Appends a root attribute the plug-in does not know, when it fits. */
    bool appendUnknownAttribute (const juce::Identifier& name, const juce::var& value)
    {
        Piece piece (*this);
        return piece.keep (attribute (name, value));
    }

    /** Appends a child the plug-in does not know, with everything it holds, when it fits. */
    bool appendUnknownChild (const juce::ValueTree& child)
    {
        Piece piece (*this);
        return piece.keep (element (child, 2));
    }

    std::string& str() noexcept { return text; }

private:
    const XmlLimits& limits;
    std::string text;
    size_t reserved = 0;
    std::unordered_set<std::string> names;
    std::vector<std::string> namesOfPiece; // the names the piece being written added

    /** A piece of unknown content on its way in: taken back whole unless kept. */
    struct Piece
    {
        explicit Piece (StateText& t) : owner (t), start (t.text.size()) { owner.namesOfPiece.clear(); }
        bool keep (bool fits)
        {
            if (! fits)
            {
                owner.text.resize (start);
                for (const auto& name : owner.namesOfPiece)
                    owner.names.erase (name);
            }
            owner.namesOfPiece.clear();
            return fits;
        }
        StateText& owner;
        const size_t start;
    };

    bool withinSize() const noexcept { return text.size() + reserved <= limits.maxBytes; }

    bool name (const std::string& text)
    {
        if (names.count (text) != 0)
            return true;
        if (limits.maxNames > 0 && names.size() >= static_cast<size_t> (limits.maxNames))
            return false;
        names.insert (text);
        namesOfPiece.push_back (text);
        return true;
    }

    /** ` name="value"`, a binary value as the framework writes it ("base64:" before the name). */
    bool attribute (const juce::Identifier& propertyName, const juce::var& value)
    {
        const auto* binary = value.getBinaryData();
        const auto written = (binary != nullptr ? "base64:" + propertyName.toString() : propertyName.toString()).toStdString();
        if (! name (written))
            return false;
        text += ' ';
        text += written;
        text += "=\"";
        if (! appendEscaped (text, binary != nullptr ? binary->toBase64Encoding() : value.toString()))
            return false;
        text += '"';
        return withinSize();
    }

    /** An element at `depth` (the root is 1) with its attributes and children. The recursion
        stops at the depth limit. */
    bool element (const juce::ValueTree& tree, int depth)
    {
        if (depth > limits.maxDepth || tree.getNumProperties() > limits.maxAttributes)
            return false;
        const auto type = tree.getType().toString().toStdString();
        if (! name (type))
            return false;
        text += '<';
        text += type;
        std::vector<juce::Identifier> seen;
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            // A name a tree holds twice (a restore reads "a" and "base64:a" both as "a") is
            // written once: an attribute given twice is no XML.
            const auto propertyName = tree.getPropertyName (i);
            if (std::find (seen.begin(), seen.end(), propertyName) != seen.end())
                continue;
            seen.push_back (propertyName);
            if (! attribute (propertyName, tree.getProperty (propertyName)))
                return false;
        }
        if (tree.getNumChildren() == 0)
        {
            text += "/>";
            return withinSize();
        }
        text += '>';
        for (const auto& child : tree)
            if (! element (child, depth + 1))
                return false;
        text += "</";
        text += type;
        text += '>';
        return withinSize();
    }
};

/** ` name="value"` of the plug-in's own content, whose values are numbers and names it writes. */
std::string ownAttribute (const char* name, const juce::String& value)
{
    std::string piece = " ";
    piece += name;
    piece += "=\"";
    appendEscaped (piece, value);
    piece += '"';
    return piece;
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
