// XML from elsewhere is parsed only when it is plain, bounded XML: nothing it names is read,
// no nesting or attribute count that would make the parser recurse or crawl gets through.
#include "core/presets/StrictXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Pellucida;

namespace
{
// Passes the bytes and their length, so zero bytes and non-UTF-8 text reach the parser as they
// are. Without `limits` the parser's default limits apply.
std::unique_ptr<juce::XmlElement> parse (const std::string& text, juce::String& why, XmlLimits limits = {})
{
    return parseStrictXml (text.data(), text.size(), limits, why);
}

// Opening tags, then closing tags: nested (3) gives "<a><a><a></a></a></a>".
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

TEST (StrictXml, ReadsWhatTheFrameworkWrites)
{
    juce::XmlElement root ("PARAMETERS");
    // '&', quotes and '<' must be escaped by the writer and restored by the parser.
    root.setAttribute ("presetPath", "Drums/Kick & \"Snare\" <1>");
    root.setAttribute ("uiScale", 1.25);
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "reduction");
    param->setAttribute ("value", 64.0);
    // A newline, a tab and a two-byte UTF-8 character inside an attribute value.
    root.createNewChildElement ("AB_INACTIVE")->setAttribute ("mix", "line\nbreak\ttab \xc3\xa9");

    // Both the framework's indented layout and its single-line layout.
    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()) })
    {
        const auto utf8 = text.toStdString();
        juce::String why;
        const auto parsed = parse (utf8, why);
        ASSERT_NE (parsed, nullptr) << why;
        // With false, attribute order counts too, so the parser must keep the order of the source
        // text.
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
    // The reason must match word for word, including the byte offsets for malformed text.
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
              // 257 attributes: one past the limit of 256.
              for (int i = 0; i < 257; ++i)
                  t += " a" + std::to_string (i) + "=\"1\"";
              return t + "/>";
          }(),
          "an element has more than 256 attributes" },
        { "too long", "<P>" + std::string (1024 * 1024, ' ') + "</P>", "it is larger than 1 MB" },
        { "not UTF-8", "<P a=\"\xff\"/>", "it is not UTF-8 text" },
        { "empty", "", "it is empty" },
        { "no element", "just text", "it holds no XML element" },
        { "unclosed", "<P><PARAM/>", "it is not well-formed XML: an element that is not closed at byte 11" },
        { "mismatched", "<P><Q></P></Q>", "it is not well-formed XML: an end tag that does not match its start tag at byte 9" },
        { "quote-less value", "<P a=1/>", "it is not well-formed XML: an attribute value without quotes at byte 5" },
        { "'<' in a value", "<P a=\"<Q>\"/>", "it is not well-formed XML: a '<' inside an attribute value at byte 6" },
        { "a character that is none", "<P a=\"&#xD800;\"/>", "it is not well-formed XML: a character reference to no character at byte 14" },
        { "a processing instruction inside", "<P><?x?></P>", "it holds a declaration or a processing instruction inside an element" },
    };
    for (const auto& c : cases)
    {
        // Each refusal, including 40 000 levels and a 1 MB text, must take under a second.
        const auto start = std::chrono::steady_clock::now();
        juce::String why;
        EXPECT_EQ (parse (c.text, why), nullptr) << c.what;
        EXPECT_EQ (why, c.why) << c.what;
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << c.what;
    }
}

TEST (StrictXml, AcceptsTheLimitsThemselvesAndPlainExtras)
{
    // Each sits at a limit or uses plain extras: exactly 32 levels; a byte-order mark with a
    // declaration, a comment, the five predefined entities, character references and CDATA; text
    // after the root element; and bytes after a zero byte, which are not read.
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
    XmlLimits small;
    // "<P a=\"1\"/>" is exactly 10 bytes and passes; the 11-byte text below is refused.
    small.maxBytes = 10;
    EXPECT_NE (parse ("<P a=\"1\"/>", why, small), nullptr) << why;
    EXPECT_EQ (parse ("<P a=\"12\"/>", why, small), nullptr);
}

TEST (StrictXml, CountsDifferentNamesWhenAsked)
{
    // Three different names (P, Q, a), each used more than once.
    const std::string text = "<P a=\"1\"><Q a=\"2\"/><Q a=\"3\"/></P>";
    juce::String why;
    EXPECT_NE (parse (text, why), nullptr) << "no limit by default: " << why;
    XmlLimits limits;
    // Repeated names count once, so P, Q and a make 3, which passes at a limit of 3 and fails at
    // 2.
    limits.maxNames = 3;
    EXPECT_NE (parse (text, why, limits), nullptr) << why;
    limits.maxNames = 2;
    EXPECT_EQ (parse (text, why, limits), nullptr);
    EXPECT_EQ (why, "it uses more than 2 different element and attribute names");
}
