#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace Pellucida
{
/** How much XML a file from elsewhere (a preset, a project's state) may hold. The plug-in's own
    documents are a root with one level of children and a few attributes each, under 2 KB. */
struct XmlLimits
{
    size_t maxBytes = 1024 * 1024;
    int maxDepth = 32;         // elements nested inside each other, the root counted as 1
    int maxAttributes = 256;   // on any one element
    int maxNames = 0;          // different element and attribute names in the whole text; 0: any number
};

/** The document element of the UTF-8 text `utf8` (`size` bytes; it ends early at a zero byte),
    or null, with `why` saying what is wrong in words fit for a message to the user.

    The text is checked in one pass before the framework's parser (which recurses as deep as the
    elements nest, and reads what a document type names) ever sees it; it is refused when
    - it is longer than `limits.maxBytes`, or is not UTF-8;
    - it declares anything (a <!DOCTYPE>, an <!ENTITY>) or refers to an entity other than the
      five XML itself defines and numeric character references: no other file is ever read and
      no text is expanded;
    - its elements nest deeper than `limits.maxDepth`, or an element has more than
      `limits.maxAttributes` attributes (the framework's cost per attribute grows with their
      number), or it uses more than `limits.maxNames` different element and attribute names
      when that is not 0 (the framework keeps each name in a process-wide sorted table, and
      each new one costs in proportion to the table's size);
    - it is not well-formed: a tag that does not close, end tags that do not match, an attribute
      without a quoted value, a '<' inside one, a processing instruction inside an element.
    What follows the document element is not read. The checked text is then parsed from memory,
    so the cost of the whole is in proportion to the text's length. */
std::unique_ptr<juce::XmlElement> parseStrictXml (const char* utf8, size_t size, const XmlLimits& limits, juce::String& why);
} // namespace Pellucida
