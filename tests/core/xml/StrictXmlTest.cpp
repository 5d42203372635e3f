// XML from elsewhere is read once, strictly: nothing it names is read, nothing XML forbids (bytes
// that are not UTF-8 among them, which a more lenient reader takes for markup) gets through, and
// no nesting, attribute count or number of names beyond the limits.
#include "core/presets/StrictXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Pellucida;

namespace
{
// Passes the bytes with an explicit size, so the zero byte in one of the accepted inputs reaches
// the parser rather than ending the string; a default XmlLimits gives the standard limits, and
// `why` receives the reason when the result is null.
std::unique_ptr<juce::XmlElement> parse (const std::string& text, juce::String& why, XmlLimits limits = {})
{
    return parseStrictXml (text.data(), text.size(), limits, why);
}

// Gives `depth` opening tags followed by as many closing ones, so nested (2) is "<a><a></a></a>"
// and the argument is exactly the element depth checked against the limit of 32.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}
} // namespace

// The framework's own output must come back as the same tree, in both its default and its
// single-line format, with escaped characters in attribute values and the order of children kept.
TEST (StrictXml, ReadsWhatTheFrameworkWrites)
{
    juce::XmlElement root ("PARAMETERS");
    // The ampersand, quotes and '<' force the writer to escape them and the reader to turn the
    // escapes back into the same value.
    root.setAttribute ("presetPath", "Drums/Kick & \"Snare\" <1>");
    root.setAttribute ("uiScale", 1.25);
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "reduction");
    param->setAttribute ("value", 64.0);
    root.createNewChildElement ("AB_INACTIVE")->setAttribute ("mix", "line\nbreak\ttab \xc3\xa9");
    // Deeper levels keep their order too.
    auto* outer = root.createNewChildElement ("OUTER");
    outer->createNewChildElement ("FIRST")->createNewChildElement ("INNER")->setAttribute ("n", 1);
    outer->createNewChildElement ("SECOND")->setAttribute ("n", 2);
    root.createNewChildElement ("LAST");

    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()) })
    {
        const auto utf8 = text.toStdString();
        juce::String why;
        const auto parsed = parse (utf8, why);
        ASSERT_NE (parsed, nullptr) << why;
        // Passing false makes attribute order count as well, so a reader that reorders attributes
        // fails here.
        EXPECT_TRUE (parsed->isEquivalentTo (&root, false));
    }
}

TEST (StrictXml, RefusesWhatCouldReadAnotherFileOrGoTooDeep)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* why;
    };
    // The reasons are compared word for word with what the parser reports, and byte offsets count
    // from zero: in "<P a=\"\xff\"/>" the bad byte is sixth after the five before it, and
    // "<P><PARAM/>" is 11 bytes long, so its unclosed element is reported at its end.
    const Case cases[] = {
        { "a document type naming a file", "<?xml version=\"1.0\"?>\n<!DOCTYPE PARAMETERS SYSTEM \"/dev/zero\">\n<PARAMETERS a=\"&e;\"/>",
          "it declares a document type or an entity, which is never read" },
        { "an internal entity", "<!DOCTYPE P [<!ENTITY e \"x\">]><P a=\"&e;\"/>",
          "it declares a document type or an entity, which is never read" },
        { "an undeclared entity", "<P a=\"&e;\"/>", "it refers to an entity that is not one of the five XML defines" },
        { "an entity in text", "<P>&ext;</P>", "it refers to an entity that is not one of the five XML defines" },
        { "one level too deep", nested (33), "its elements are nested more than 32 deep" },
        { "40 000 levels", nested (40000), "its elements are nested more than 32 deep" },
        { "too many attributes", [] {
              std::string t = "<P";
              // 257 attributes, one more than the limit of 256 named in the expected reason.
              for (int i = 0; i < 257; ++i)
                  t += " a" + std::to_string (i) + "=\"1\"";
              return t + "/>";
          }(),
          "an element has more than 256 attributes" },
        { "too long", "<P>" + std::string (1024 * 1024, ' ') + "</P>", "it is larger than 1 MB" },
        { "not UTF-8", "<P a=\"\xff\"/>", "it is not well-formed XML: bytes that are not UTF-8 (or a character XML does not allow) at byte 6" },
        { "empty", "", "it is empty" },
        { "no element", "just text", "it holds no XML element" },
        { "unclosed", "<P><PARAM/>", "it is not well-formed XML: an element that is not closed at byte 11" },
        { "mismatched", "<P><Q></P></Q>", "it is not well-formed XML: an end tag that does not match its start tag at byte 8" },
        { "quote-less value", "<P a=1/>", "it is not well-formed XML: a '1' where XML does not allow it at byte 5" },
        { "'<' in a value", "<P a=\"<Q>\"/>", "it is not well-formed XML: a '<' where XML does not allow it at byte 6" },
        { "a character that is none", "<P a=\"&#xD800;\"/>",
          "it is not well-formed XML: a character reference to a character XML does not allow at byte 6" },
        { "a processing instruction inside", "<P><?x?></P>", "it holds a processing instruction inside an element" },
    };
    for (const auto& c : cases)
    {
        // Each refusal must take under a second, including 40 000 levels of nesting and a megabyte
        // of spaces, so the parser has to give up early rather than walk the whole input.
        const auto start = std::chrono::steady_clock::now();
        juce::String why;
        EXPECT_EQ (parse (c.text, why), nullptr) << c.what;
        EXPECT_EQ (why, c.why) << c.what;
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << c.what;
    }
}

// What XML forbids is refused, and so is every byte that is not UTF-8: a reader that decodes
// overlong forms reads C0 BC as '<', C0 BE as '>', C0 A6 as '&', C0 BF as '?' and C0 AD as '-',
// and so finds markup (a document type, an element, the end of a comment) where there is none.
TEST (StrictXml, RefusesWhatXmlForbids)
{
    // Each case appends the offset of its first offending byte to this shared reason.
    const std::string notUtf8 = "it is not well-formed XML: bytes that are not UTF-8 (or a character XML does not allow) at byte ";
    // 50 000 repeats of an overlong '<', an 'a' and an overlong '>': a reader that decodes
    // overlong forms would see 50 000 nested elements, while the strict reader stops at byte 3,
    // the first C0.
    const std::string overlongNesting = [] {
        std::string t = "<P>";
        for (int i = 0; i < 50000; ++i)
            t += "\xC0\xBC" "a" "\xC0\xBE";
        return t + "</P>";
    }();
    struct Case
    {
        const char* what;
        std::string text;
        std::string why;
    };
    // The offsets point at the first byte that breaks UTF-8, such as the C0 at byte 4 right after
    // "<?x ". Input that ends inside a sequence gets a reason without the remark about characters
    // XML does not allow. The last case inserts <b/> after the 32nd opening tag (byte 96), so an
    // empty element alone reaches depth 33.
    const Case cases[] = {
        // An overlong "?>" ends a processing instruction early for such a reader, which then finds
        // a document type whose entity refers to itself.
        { "a document type behind an overlong '?>'",
          "<?x \xC0\xBF\xC0\xBE<!DOCTYPE P [<!ENTITY a \"&xa;\">]><?y ?><P>\xC0\xA6" "a;</P>", notUtf8 + "4" },
        { "elements of overlong '<' and '>'", overlongNesting, notUtf8 + "3" },
        { "a comment ended by an overlong '-->'", "<P><!--\xC0\xAD\xC0\xAD\xC0\xBE<Q id=\"mix\" value=\"0.03\"/>--></P>", notUtf8 + "7" },
        { "an overlong '<' in three bytes", "<P a=\"\xE0\x80\xBC\"/>", notUtf8 + "6" },
        { "an overlong 'a' in four bytes", "<P a=\"\xF0\x80\x81\xA1\"/>", notUtf8 + "6" },
        { "an encoded surrogate", "<P a=\"\xED\xA0\x80\"/>", notUtf8 + "6" },
        { "a code point beyond U+10FFFF", "<P a=\"\xF4\x90\x80\x80\"/>", notUtf8 + "6" },
        { "a five-byte form", "<P a=\"\xF8\x88\x80\x80\x80\"/>", notUtf8 + "6" },
        { "a continuation byte alone", "<P a=\"\x80\"/>", notUtf8 + "6" },
        { "a sequence cut short", "<P a=\"\xC3\"/>", notUtf8 + "6" },
        { "a sequence cut short by the end", "<P>\xE2\x82", "it is not well-formed XML: bytes that are not UTF-8 at byte 3" },
        { "Latin-1 however it is declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P a=\"\xE9\"/>", notUtf8 + "49" },
        { "a character XML does not allow", "<P a=\"\xEF\xBF\xBE\"/>", notUtf8 + "6" },
        { "a reference to character 1", "<P a=\"&#1;\"/>", "it is not well-formed XML: a character reference to a character XML does not allow at byte 6" },
        { "an attribute given twice", "<P mix=\"0.2\" mix=\"nan\"/>", "it is not well-formed XML: an attribute given twice on one element at byte 13" },
        { "an empty element one level too deep", nested (32).insert (32 * 3, "<b/>"), "its elements are nested more than 32 deep" },
    };
    for (const auto& c : cases)
    {
        juce::String why;
        EXPECT_EQ (parse (c.text, why), nullptr) << c.what;
        EXPECT_EQ (why.toStdString(), c.why) << c.what;
    }
}

TEST (StrictXml, AcceptsTheLimitsThemselvesAndPlainExtras)
{
    // Each input is at a limit or uses something plain XML permits: exactly 32 levels, a
    // byte-order mark, declaration, comment, single quotes, the five predefined entities,
    // character references and CDATA holding '<'. Text after the root element is not read, not
    // even after a zero byte.
    const std::string accepted[] = {
        nested (32),
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a comment -->\r\n<P a='1' b=\"&amp;&lt;&gt;&quot;&apos;&#13;&#x1F600;\"><![CDATA[<not an element>]]>text</P>\r\n",
        "<P/>trailing text is not read",
        std::string ("<P a=\"1\"/>") + '\0' + "<<<< after a zero byte",
    };
    for (const auto& text : accepted)
    {
        juce::String why;
        EXPECT_NE (parse (text, why), nullptr) << text.substr (0, 80) << ": " << why;
    }
    juce::String why;
    // "<P a=\"1\"/>" is exactly 10 bytes and passes with maxBytes 10, while the 11-byte version
    // with one more digit is refused, so the size limit includes its bound.
    XmlLimits small;
    small.maxBytes = 10;
    EXPECT_NE (parse ("<P a=\"1\"/>", why, small), nullptr) << why;
    EXPECT_EQ (parse ("<P a=\"12\"/>", why, small), nullptr);
}

// The count is of different names, with elements and attributes together, not of uses: P, Q and a
// make 3, so a limit of 3 accepts this text and a limit of 2 refuses it with the limit in the
// reason.
TEST (StrictXml, CountsDifferentNamesWhenAsked)
{
    // Three different names (P, Q, a), each used more than once.
    const std::string text = "<P a=\"1\"><Q a=\"2\"/><Q a=\"3\"/></P>";
    juce::String why;
    EXPECT_NE (parse (text, why), nullptr) << "no limit by default: " << why;
    XmlLimits limits;
    limits.maxNames = 3;
    EXPECT_NE (parse (text, why, limits), nullptr) << why;
    limits.maxNames = 2;
    EXPECT_EQ (parse (text, why, limits), nullptr);
    EXPECT_EQ (why, "it uses more than 2 different element and attribute names");
}
