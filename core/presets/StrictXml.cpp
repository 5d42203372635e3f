#include "core/presets/StrictXml.h"

#include "platform/RegularFileReading.h"

#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Pellucida
{
namespace
{
/** One pass over the text that accepts only well-formed XML of the plain kind the plug-in
    writes, within the limits. Whatever it accepts, the framework's parser reads with the same
    structure (same elements, same nesting), so the limits checked here hold for that parser. */
class XmlChecker
{
public:
    XmlChecker (const char* text, size_t size, const XmlLimits& l) : p (text), end (text + size), start (text), limits (l) {}

    /** An empty string when the text passes, else why not. */
    juce::String check()
    {
        skipProlog();
        if (! failure.isEmpty())
            return failure;
        if (p >= end || *p != '<')
            return "it holds no XML element";
        element();
        return failure;
    }

private:
    const char* p;
    const char* const end;
    const char* const start;
    const XmlLimits& limits;
    juce::String failure;
    std::vector<std::string_view> open; // names of the elements the scan is inside
    std::unordered_set<std::string_view> names; // the different element and attribute names so far

    bool failed() const { return failure.isNotEmpty(); }

    void fail (const juce::String& why)
    {
        if (! failed())
            failure = why;
    }

    void malformed (const char* what)
    {
        fail (juce::String ("it is not well-formed XML: ") + what + " at byte " + juce::String ((juce::int64) (p - start)));
    }

    bool startsWith (const char* s) const
    {
        const size_t n = std::strlen (s);
        return static_cast<size_t> (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':'
               || c == '.';
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    /** Moves past the next `terminator`; false (and p at the end) when there is none. */
    bool skipPast (std::string_view terminator)
    {
        const std::string_view rest (p, static_cast<size_t> (end - p));
        const auto at = rest.find (terminator);
        if (at == std::string_view::npos)
        {
            p = end;
            return false;
        }
        p += at + terminator.size();
        return true;
    }

    std::string_view name()
    {
        const char* from = p;
        while (p < end && isNameChar (*p))
            ++p;
        return { from, static_cast<size_t> (p - from) };
    }

    /** Counts a name of an element or an attribute against limits.maxNames. */
    void countName (std::string_view n)
    {
        if (limits.maxNames <= 0 || n.empty() || ! names.insert (n).second)
            return;
        if (static_cast<int> (names.size()) > limits.maxNames)
            fail ("it uses more than " + juce::String (limits.maxNames) + " different element and attribute names");
    }

    /** Comments, the XML declaration and processing instructions before the document element;
        any declaration (<!DOCTYPE …>, <!ENTITY …>) is refused. */
    void skipProlog()
    {
        if (startsWith ("\xEF\xBB\xBF"))
            p += 3;
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return malformed ("a comment that does not end");
            }
            else if (startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return malformed ("a processing instruction that does not end");
            }
            else if (startsWith ("<!"))
            {
                return fail ("it declares a document type or an entity, which is never read");
            }
            else
            {
                return;
            }
        }
    }

    /** At '&': one of the five entities XML defines, or a character reference to a character. */
    void reference()
    {
        ++p;
        const char* from = p;
        while (p < end && *p != ';' && p - from < 12)
            ++p;
        if (p >= end || *p != ';')
            return fail ("it refers to an entity that is not one of the five XML defines");
        const std::string_view ref (from, static_cast<size_t> (p - from));
        ++p;

        if (! ref.empty() && ref.front() == '#')
        {
            const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
            const auto digits = ref.substr (hex ? 2 : 1);
            if (digits.empty() || digits.size() > 7)
                return malformed ("a character reference");
            unsigned long code = 0;
            for (const char c : digits)
            {
                int value = -1;
                if (c >= '0' && c <= '9')
                    value = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    value = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    value = c - 'A' + 10;
                if (value < 0)
                    return malformed ("a character reference");
                code = code * (hex ? 16 : 10) + static_cast<unsigned long> (value);
            }
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return malformed ("a character reference to no character");
            return;
        }
        for (const char* known : { "amp", "lt", "gt", "quot", "apos" })
            if (juce::String (juce::CharPointer_UTF8 (ref.data()), ref.size()).equalsIgnoreCase (known))
                return;
        fail ("it refers to an entity that is not one of the five XML defines");
    }

    /** At '<' followed by a name: the element with everything inside it. Iterative: the depth of
        the text costs no stack here. */
    void element()
    {
        for (;;)
        {
            if (failed())
                return;
            if (p >= end)
                return malformed (open.empty() ? "no element" : "an element that is not closed");

            if (*p == '<')
            {
                if (startsWith ("<!--"))
                {
                    p += 4;
                    if (! skipPast ("-->"))
                        return malformed ("a comment that does not end");
                }
                else if (startsWith ("<![CDATA["))
                {
                    p += 9;
                    if (! skipPast ("]]>"))
                        return malformed ("a CDATA section that does not end");
                }
                else if (startsWith ("</"))
                {
                    p += 2;
                    const auto closing = name();
                    skipSpace();
                    if (open.empty() || closing != open.back() || p >= end || *p != '>')
                        return malformed ("an end tag that does not match its start tag");
                    ++p;
                    open.pop_back();
                    if (open.empty())
                        return; // the document element is complete; what follows is not read
                }
                else if (startsWith ("<!") || startsWith ("<?"))
                {
                    return fail ("it holds a declaration or a processing instruction inside an element");
                }
                else
                {
                    startTag();
                    if (open.empty())
                        return; // an empty document element
                }
            }
            else if (*p == '&')
            {
                reference();
            }
            else
            {
                ++p;
            }

            if (open.empty() && ! failed())
                return malformed ("text outside the document element");
        }
    }

    /** At '<' of a start tag: its name and attributes; an element that is not empty is entered. */
    void startTag()
    {
        ++p;
        const auto tag = name();
        if (tag.empty())
            return malformed ("a tag without a name");
        countName (tag);
        if (failed())
            return;

        int attributes = 0;
        for (;;)
        {
            const char* beforeSpace = p;
            skipSpace();
            if (p >= end)
                return malformed ("a tag that does not end");
            if (startsWith ("/>"))
            {
                p += 2;
                return;
            }
            if (*p == '>')
            {
                ++p;
                if (static_cast<int> (open.size()) >= limits.maxDepth)
                    return fail ("its elements are nested more than " + juce::String (limits.maxDepth) + " deep");
                open.push_back (tag);
                return;
            }
            if (p == beforeSpace)
                return malformed ("an attribute without a name");
            const auto attribute = name();
            if (attribute.empty())
                return malformed ("an attribute without a name");
            countName (attribute);
            if (failed())
                return;
            if (++attributes > limits.maxAttributes)
                return fail ("an element has more than " + juce::String (limits.maxAttributes) + " attributes");
            skipSpace();
            if (p >= end || *p != '=')
                return malformed ("an attribute without a value");
            ++p;
            skipSpace();
            if (p >= end || (*p != '"' && *p != '\''))
                return malformed ("an attribute value without quotes");
            const char quote = *p++;
            while (! failed() && p < end && *p != quote)
            {
                if (*p == '<')
                    return malformed ("a '<' inside an attribute value");
                if (*p == '&')
                    reference();
                else
                    ++p;
            }
            if (failed())
                return;
            if (p >= end)
                return malformed ("an attribute value that does not end");
            ++p;
        }
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseStrictXml (const char* utf8, size_t size, const XmlLimits& limits, juce::String& why)
{
    why.clear();
    if (utf8 == nullptr)
        size = 0;
    if (size > limits.maxBytes)
    {
        why = "it is larger than " + juce::String (platform::describeByteCount (limits.maxBytes));
        return {};
    }
    // The framework's text ends at a zero byte; so does what is checked.
    if (const void* zero = size > 0 ? std::memchr (utf8, 0, size) : nullptr)
        size = static_cast<size_t> (static_cast<const char*> (zero) - utf8);
    if (size == 0)
    {
        why = "it is empty";
        return {};
    }
    if (! juce::CharPointer_UTF8::isValidString (utf8, static_cast<int> (size)))
    {
        why = "it is not UTF-8 text";
        return {};
    }

    why = XmlChecker (utf8, size, limits).check();
    if (why.isNotEmpty())
        return {};

    // From the text, never from a file: the parser then has nothing it could open. It takes a
    // byte order mark only from a file, so the text goes without it.
    if (size >= 3 && std::memcmp (utf8, "\xEF\xBB\xBF", 3) == 0)
        utf8 += 3, size -= 3;
    juce::XmlDocument document (juce::String::fromUTF8 (utf8, static_cast<int> (size)));
    auto element = document.getDocumentElement();
    if (element == nullptr)
        why = "it is not well-formed XML: " + document.getLastParseError();
    return element;
}
} // namespace Pellucida
