// A small settings file from elsewhere is split into its members only when it is exactly one
// strict JSON object within a size and depth limit; each member's value stays the text it is.
#include "core/presets/BoundedJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Pellucida;

namespace
{
// Wraps depth-1 nested arrays in an object, which counts as the first level: nested(3) is {"a":
// [[]]}, three levels deep; depth must be at least 1.
std::string nested (size_t depth)
{
    return "{\"a\": " + std::string (depth - 1, '[') + std::string (depth - 1, ']') + "}";
}

// Only acceptance matters here; the members and the reason are discarded.
bool accepts (const std::string& text, const JsonLimits& limits = {})
{
    std::vector<JsonMember> members;
    std::string why;
    return splitJsonObject (text, limits, members, why);
}
} // namespace

TEST (BoundedJson, SplitsTheMembersAndKeepsEachValuesText)
{
    // The text mixes raw UTF-8, escapes, surrogate pairs, a number too large for any integer type,
    // nesting, an empty name and a repeated name, with CR LF and tabs around them.
    const std::string text = "\r\n {\"big\" :12345678901234567890,\n"
                             "  \"name\": \"\xf0\x9f\x8e\x9a \\ud83c\\udf9a \\\"q\\\" \\u00e9\",\n"
                             "  \"k\\u00e9y\\ud83c\\udf9a\\/\": {\"a\": [1, 2.50,\n    {\"b\": null}], \"c\": {}},\n"
                             "  \"twice\": 1, \"\": [], \"twice\": \"later\", \"last\": -0.5e+3\t}\r\n ";
    std::vector<JsonMember> members;
    std::string why;
    ASSERT_TRUE (splitJsonObject (text, {}, members, why)) << why;

    struct Expected
    {
        std::string name, rawName, rawValue;
    };
    // name is the decoded text; rawName is the name as written, quotes included; rawValue is the
    // value's text as written, keeping inner white space and dropping the white space around it.
    const std::vector<Expected> expected = {
        { "big", "\"big\"", "12345678901234567890" },
        { "name", "\"name\"", "\"\xf0\x9f\x8e\x9a \\ud83c\\udf9a \\\"q\\\" \\u00e9\"" },
        { "k\xc3\xa9y\xf0\x9f\x8e\x9a/", "\"k\\u00e9y\\ud83c\\udf9a\\/\"", "{\"a\": [1, 2.50,\n    {\"b\": null}], \"c\": {}}" },
        { "twice", "\"twice\"", "\"later\"" }, // the first place, the later value
        { "", "\"\"", "[]" },
        { "last", "\"last\"", "-0.5e+3" },
    };
    // Six members result from seven written, because the repeated name keeps a single entry.
    ASSERT_EQ (members.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].rawName);
        EXPECT_EQ (members[i].name, expected[i].name);
        EXPECT_EQ (members[i].rawName, expected[i].rawName);
        EXPECT_EQ (members[i].rawValue, expected[i].rawValue);
    }

    // An empty object with line breaks inside is accepted and leaves members empty, clearing what
    // the earlier call put there.
    ASSERT_TRUE (splitJsonObject (" {\r\n} ", {}, members, why)) << why;
    EXPECT_TRUE (members.empty());
}

TEST (BoundedJson, AcceptsOnlyOneStrictJsonObject)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Every case uses the default limits; 32 levels pass and 33 fail, so the default depth limit
    // is 32.
    const Case cases[] = {
        { "white space around", " \t\r\n{\"a\": 1} \t\r\n", true },
        { "every value kind", R"({"a": [true, false, null, 0, -0, 1.5, 2e10, 3E-2, "s", {}, []]})", true },
        { "every escape", R"({"a": "\" \\ \/ \b \f \n \r \t \u00e9 \uD83C\uDF9A"})", true },
        { "a lone surrogate escape", R"({"a": "\ud800 x"})", true },
        { "nested 32 deep", nested (32), true },

        { "empty", "", false },
        { "blank", " \r\n", false },
        { "an array", "[1, 2]", false },
        { "a string", "\"a\"", false },
        { "a number", "1", false },
        { "text after the object", "{\"a\": 1}\nmore", false },
        { "a second object", "{\"a\": 1}\r\n{\"b\": 2}\r\n", false },
        { "a brace too many", "{\"a\": 1}}", false },
        { "a zero byte after the object", std::string ("{\"a\": 1}\0", 9), false },
        { "cut off in a member", "{\"a\": 1, \"b\": [1, 2", false },
        { "cut off in a string", "{\"a\": \"abc", false },
        { "cut off after a name", "{\"a\"", false },
        { "a trailing comma", "{\"a\": 1,}", false },
        { "a trailing comma in an array", "{\"a\": [1,]}", false },
        { "a missing comma", "{\"a\": 1 \"b\": 2}", false },
        { "a missing colon", "{\"a\" 1}", false },
        { "a name without quotes", "{a: 1}", false },
        { "single quotes", "{'a': 1}", false },
        { "a comment", "{\"a\": 1 /* note */}", false },
        { "a leading zero", "{\"a\": 01}", false },
        { "a point without digits", "{\"a\": 1.}", false },
        { "no digit before the point", "{\"a\": .5}", false },
        { "a plus sign", "{\"a\": +1}", false },
        { "an exponent without digits", "{\"a\": 1e+}", false },
        { "a minus sign alone", "{\"a\": -}", false },
        { "NaN", "{\"a\": NaN}", false },
        { "a capital literal", "{\"a\": True}", false },
        { "a cut-off literal", "{\"a\": nul}", false },
        { "an escape JSON does not define", R"({"a": "\x41"})", false },
        { "a short \\u escape", R"({"a": "\u12"})", false },
        { "a tab in a string", "{\"a\": \"a\tb\"}", false },
        { "a line break in a name", "{\"a\nb\": 1}", false },
        { "a cut-off UTF-8 sequence", "{\"a\": \"\xc3\"}", false },
        { "an overlong UTF-8 form", "{\"a\": \"\xc0\xaf\"}", false },
        { "an encoded surrogate", "{\"a\": \"\xed\xa0\x80\"}", false },
        { "beyond U+10FFFF", "{\"a\": \"\xf4\x90\x80\x80\"}", false },
        { "a byte order mark", "\xef\xbb\xbf{\"a\": 1}", false },
        { "not text", std::string ("\xff\xfe\0garbage", 10), false },
        { "nested 33 deep", nested (33), false },
        { "nested 200000 deep", nested (200000), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (accepts (c.text), c.accepted) << c.what;
}

TEST (BoundedJson, TheLimitsAreInclusive)
{
    const std::string text = R"({"a": "0123456789"})"; // 19 bytes
    // Each limit accepts a value equal to it and refuses one more: 19 bytes pass a 19-byte limit
    // and fail an 18-byte one, and 3 levels pass a depth of 3 while 4 fail.
    EXPECT_TRUE (accepts (text, { text.size(), 32 }));
    EXPECT_FALSE (accepts (text, { text.size() - 1, 32 }));
    EXPECT_TRUE (accepts (nested (3), { 1024, 3 }));
    EXPECT_FALSE (accepts (nested (4), { 1024, 3 }));

    std::vector<JsonMember> members;
    std::string why;
    EXPECT_FALSE (splitJsonObject (nested (4), { 1024, 3 }, members, why));
    // The reason names the depth limit in force.
    EXPECT_EQ (why, "it nests deeper than 3 levels");
    EXPECT_FALSE (splitJsonObject ("{} {}", {}, members, why));
    // The byte offset in the reason counts from zero: in "{} {}" the second object starts at byte
    // 3.
    EXPECT_EQ (why, "there is more after the object at byte 3");
}

// Two names are one when they decode to the same text, however they are escaped; a lone surrogate
// escape (which JSON allows) is a name of its own, never merged with U+FFFD or with another.
TEST (BoundedJson, NamesAreTheTextTheyDecodeTo)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> rawValues; // of the members, in order: a name given twice takes the later value
    };
    const Case cases[] = {
        { "a lone high surrogate and U+FFFD", R"({"\ud800": 1, "\ufffd": 2})", { "1", "2" } },
        { "a lone low surrogate and U+FFFD", R"({"\udfff": 1, "\ufffd": 2})", { "1", "2" } },
        { "two different lone surrogates", R"({"\ud800": 1, "\udc00": 2, "\udbff": 3})", { "1", "2", "3" } },
        { "one lone surrogate and two", R"({"\ud800": 1, "\ud800\ud800": 2})", { "1", "2" } },
        { "U+FFFD escaped and not", "{\"\\ufffd\": 1, \"\xef\xbf\xbd\": 2}", { "2" } },
        { "a lone surrogate in either case", R"({"\ud800": 1, "\uD800": 2})", { "2" } },
        { "a pair and the character it stands for", "{\"\\ud83c\\udf9a\": 1, \"\xf0\x9f\x8e\x9a\": 2}", { "2" } },
        { "a lone surrogate before a letter, escaped and not", R"({"\ud800\u0041": 1, "\ud800A": 2})", { "2" } },
        { "a solidus escaped and not", R"({"a\/b": 1, "a/b": 2})", { "2" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<JsonMember> members;
        std::string why;
        // An ASSERT inside the loop ends the whole test at the first refused case, and
        // SCOPED_TRACE names that case.
        ASSERT_TRUE (splitJsonObject (c.text, {}, members, why)) << why;
        std::vector<std::string> rawValues;
        for (const auto& member : members)
            rawValues.push_back (member.rawValue);
        EXPECT_EQ (rawValues, c.rawValues);
    }
}
