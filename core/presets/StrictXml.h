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

    The text is read once, by expat, and the elements are built from its events with a stack of
    their own: nothing recurses as deep as the elements nest, and the work is in proportion to the
    text's length whatever it holds. It is refused when
    - it is longer than `limits.maxBytes`, or is empty;
    - it is not well-formed XML 1.0 in UTF-8: bytes that are not UTF-8 (overlong forms and encoded
      surrogates included, whatever the XML declaration names), a character XML does not allow
      (`&#1;`), an attribute given twice on one element, an entity other than the five XML
      defines, end tags that do not match;
    - it has a document type (<!DOCTYPE …>): no declaration is ever read, so no entity is
      expanded and no other file is named;
    - it holds a processing instruction inside an element;
    - its elements nest deeper than `limits.maxDepth`, an element has more than
      `limits.maxAttributes` attributes, or it uses more than `limits.maxNames` different element
      and attribute names when that is not 0 (each name joins the framework's process-wide table
      of names, whose cost per new name grows with its size).
    The limits are counted as the parser goes, which stops at the first one passed. What follows
    the document element is not read. Text and CDATA inside elements are checked but not kept:
    the documents read here hold their content in attributes. */
std::unique_ptr<juce::XmlElement> parseStrictXml (const char* utf8, size_t size, const XmlLimits& limits, juce::String& why);
} // namespace Pellucida
