#pragma once

// The text of a saved state, written as the framework writes XML, within the bounds the next
// restore takes. Message thread.
#include "core/presets/StrictXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Pellucida
{
/** Appends `text` as the framework writes an attribute value: its plain characters as they
    are, '&', '"', '>' and '<' as "&amp;", "&quot;", "&gt;" and "&lt;", every other character as
    "&#N;". False when the text holds a character XML cannot hold (what was appended is then
    no use). */
bool appendEscaped (std::string& out, const juce::String& text);

/** A number as the plug-in writes it (the framework's form of a double, as its value trees
    write one). */
juce::String formatNumber (double number);

/** ` name="value"` of the plug-in's own content, whose values are numbers and names it writes. */
std::string ownAttribute (const char* name, const juce::String& value);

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
} // namespace Pellucida
