#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Pellucida
{
/** How much JSON a small settings file from elsewhere may hold. The plug-in's own preferences
    file is one flat object of a few members, under 200 bytes. */
struct JsonLimits
{
    size_t maxBytes = 1024 * 1024;
    int maxDepth = 32; // objects and arrays nested inside each other, the outermost counted as 1
};

/** One member of a JSON object, as the text holds it. */
struct JsonMember
{
    std::string name;     // the name with its escapes decoded, as UTF-8 (a lone surrogate as its own three bytes)
    std::string rawName;  // the name as written, quotes and escapes included
    std::string rawValue; // the value as written, from its first character to its last
};

/** Splits `text` into the members of the JSON object it holds, in their order, without
    building any value: a value stays the text it is (a number of any size, a string with any
    escapes, a nested object with its layout), for the caller to read or write back unchanged.

    The text is checked in one pass, without recursion, against the strict JSON grammar: it must
    be exactly one object, with nothing but JSON whitespace (space, tab, CR, LF) around it; names
    and strings are valid UTF-8 without control characters, with only the escapes JSON defines;
    numbers, true, false and null as JSON writes them (no comments, no single quotes, no trailing
    commas, no byte order mark). It is refused when it is longer than `limits.maxBytes` or nests
    deeper than `limits.maxDepth`. A name given twice keeps its first place and takes the later
    value, as the framework's parser reads it; names are the same when they decode to the same
    text, however they are escaped (a lone surrogate escape is a name of its own, never taken
    for U+FFFD or for another). Time and memory grow in proportion to the text's length.

    False, with `why` saying what is wrong (in words fit for a log), and no members, when the
    text is refused. Whatever passes is safe to hand to the framework's recursive parser. */
bool splitJsonObject (std::string_view text, const JsonLimits& limits, std::vector<JsonMember>& members, std::string& why);
} // namespace Pellucida
