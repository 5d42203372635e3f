#include "core/presets/StrictXml.h"

#include "platform/RegularFileReading.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Pellucida
{
namespace
{
/** Builds the elements from expat's events. Each open element is one entry of `open`, with the
    children it has so far; an element is put into its parent when it ends. */
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, const XmlLimits& l) : parser (p), limits (l)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
    }

    /** True once the document element has ended: the parser was stopped there. */
    bool complete() const noexcept { return root != nullptr; }
    bool started() const noexcept { return elementSeen; }
    const juce::String& failure() const noexcept { return refusal; }
    std::unique_ptr<juce::XmlElement> takeRoot() { return std::move (root); }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    XML_Parser parser;
    const XmlLimits& limits;
    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
    bool elementSeen = false;
    juce::String refusal;
    // Every different name once, as the framework's pooled identifier; the key views the
    // identifier's own text, which lives as long as the identifier.
    std::unordered_map<std::string_view, juce::Identifier> names;

    static TreeBuilder& of (void* userData) { return *static_cast<TreeBuilder*> (userData); }

    void refuse (const juce::String& why)
    {
        if (refusal.isEmpty())
            refusal = why;
        XML_StopParser (parser, XML_FALSE);
    }

    bool stopped() const noexcept { return refusal.isNotEmpty() || root != nullptr; }

    /** The identifier of a name, or null when it is one name too many. */
    const juce::Identifier* name (const XML_Char* text)
    {
        const std::string_view key (text);
        if (const auto found = names.find (key); found != names.end())
            return &found->second;
        if (limits.maxNames > 0 && names.size() >= static_cast<size_t> (limits.maxNames))
        {
            refuse ("it uses more than " + juce::String (limits.maxNames) + " different element and attribute names");
            return nullptr;
        }
        juce::Identifier identifier (juce::String::fromUTF8 (text, static_cast<int> (key.size())));
        const std::string_view stored (identifier.getCharPointer().getAddress(), key.size());
        return &names.emplace (stored, std::move (identifier)).first->second;
    }

    /** Runs a callback's work; memory running out ends the reading with a refusal rather than an
        exception thrown through expat's frames. */
    template <typename Work>
    static void guarded (void* userData, Work&& work)
    {
        auto& self = of (userData);
        try
        {
            work (self);
        }
        catch (const std::bad_alloc&)
        {
            self.refuse ("there is not enough memory to read it");
        }
    }

    static void XMLCALL startElement (void* userData, const XML_Char* tag, const XML_Char** attributes)
    {
        guarded (userData, [tag, attributes] (TreeBuilder& self) { self.start (tag, attributes); });
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        guarded (userData, [] (TreeBuilder& self) { self.end(); });
    }

    void start (const XML_Char* tag, const XML_Char** attributes)
    {
        if (stopped())
            return;
        elementSeen = true;
        if (static_cast<int> (open.size()) >= limits.maxDepth)
            return refuse ("its elements are nested more than " + juce::String (limits.maxDepth) + " deep");
        int count = 0;
        while (attributes[2 * count] != nullptr)
            ++count;
        if (count > limits.maxAttributes)
            return refuse ("an element has more than " + juce::String (limits.maxAttributes) + " attributes");

        const auto* tagName = name (tag);
        if (tagName == nullptr)
            return;
        auto element = std::make_unique<juce::XmlElement> (*tagName);
        for (int i = 0; i < count; ++i)
        {
            const auto* attributeName = name (attributes[2 * i]);
            if (attributeName == nullptr)
                return;
            // Expat has refused an attribute given twice, so each name is new on this element.
            element->setAttribute (*attributeName, juce::String::fromUTF8 (attributes[2 * i + 1]));
        }
        open.push_back ({ std::move (element), {} });
    }

    void end()
    {
        // After a refusal in its start, expat still reports the end of an empty element.
        if (stopped() || open.empty())
            return;
        auto finished = std::move (open.back());
        open.pop_back();
        // Put in front one by one, last first: appending would walk the list each time.
        for (auto child = finished.children.rbegin(); child != finished.children.rend(); ++child)
            finished.element->prependChildElement (child->release());
        if (open.empty())
        {
            root = std::move (finished.element);
            XML_StopParser (parser, XML_FALSE); // what follows the document element is not read
        }
        else
        {
            open.back().children.push_back (std::move (finished.element));
        }
    }

    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& self = of (userData);
        if (! self.stopped() && ! self.open.empty())
            self.refuse ("it holds a processing instruction inside an element");
    }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse ("it declares a document type or an entity, which is never read");
    }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                           const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse ("it declares a document type or an entity, which is never read");
    }
};

/** What is wrong where expat stopped, in words for the user. */
juce::String describeError (XML_Parser parser, const char* text, size_t size, bool elementSeen)
{
    const auto code = XML_GetErrorCode (parser);
    const auto index = XML_GetCurrentByteIndex (parser);
    const auto at = index >= 0 && static_cast<size_t> (index) < size ? static_cast<unsigned char> (text[index]) : 0u;

    if (code == XML_ERROR_NO_MEMORY)
        return "there is not enough memory to read it";
    if (code == XML_ERROR_UNDEFINED_ENTITY)
        return "it refers to an entity that is not one of the five XML defines";
    if (! elementSeen && (code == XML_ERROR_NO_ELEMENTS || (code == XML_ERROR_SYNTAX && at != '<')))
        return "it holds no XML element";

    juce::String what;
    switch (code)
    {
        case XML_ERROR_NO_ELEMENTS: what = "an element that is not closed"; break;
        case XML_ERROR_TAG_MISMATCH: what = "an end tag that does not match its start tag"; break;
        case XML_ERROR_DUPLICATE_ATTRIBUTE: what = "an attribute given twice on one element"; break;
        case XML_ERROR_BAD_CHAR_REF: what = "a character reference to a character XML does not allow"; break;
        case XML_ERROR_UNCLOSED_TOKEN: what = "a tag, comment or other markup that does not end"; break;
        case XML_ERROR_UNCLOSED_CDATA_SECTION: what = "a CDATA section that does not end"; break;
        case XML_ERROR_PARTIAL_CHAR: what = "bytes that are not UTF-8"; break;
        case XML_ERROR_MISPLACED_XML_PI: what = "an XML declaration that is not at the start"; break;
        case XML_ERROR_INVALID_TOKEN:
            if (at >= 0x80)
                what = "bytes that are not UTF-8 (or a character XML does not allow)";
            else if (at < 0x20)
                what = "a control character";
            else
                what = juce::String ("a '") + static_cast<char> (at) + "' where XML does not allow it";
            break;
        default: what = juce::String::fromUTF8 (XML_ErrorString (code)); break;
    }
    return "it is not well-formed XML: " + what + " at byte " + juce::String (static_cast<juce::int64> (index));
}
} // namespace

std::unique_ptr<juce::XmlElement> parseStrictXml (const char* utf8, size_t size, const XmlLimits& limits, juce::String& why)
{
    why.clear();
    if (utf8 == nullptr)
        size = 0;
    const auto maxBytes = std::min (limits.maxBytes, static_cast<size_t> (INT_MAX)); // what expat takes in one call
    if (size > maxBytes)
    {
        why = "it is larger than " + juce::String (platform::describeByteCount (maxBytes));
        return {};
    }
    // The framework's text ends at a zero byte; so does what is read here.
    if (const void* zero = size > 0 ? std::memchr (utf8, 0, size) : nullptr)
        size = static_cast<size_t> (static_cast<const char*> (zero) - utf8);
    if (size == 0)
    {
        why = "it is empty";
        return {};
    }

    // UTF-8 whatever the XML declaration says, as the framework reads it. No handler for
    // external entities is set: expat reads no file.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                  XML_ParserFree);
    if (parser == nullptr)
    {
        why = "there is not enough memory to read it";
        return {};
    }
    TreeBuilder builder (parser.get(), limits);
    // All of the text at once: a token is never scanned again for want of its end.
    const auto status = XML_Parse (parser.get(), utf8, static_cast<int> (size), XML_TRUE);
    if (builder.complete())
        return builder.takeRoot();
    if (builder.failure().isNotEmpty())
        why = builder.failure();
    else if (status == XML_STATUS_OK)
        why = "it holds no XML element";
    else
        why = describeError (parser.get(), utf8, size, builder.started());
    return {};
}
} // namespace Pellucida
