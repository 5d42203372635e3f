#include "core/presets/BoundedJson.h"

#include "core/presets/WellFormedUtf8.h"

#include <cstdint>
#include <deque>
#include <unordered_map>

namespace Pellucida
{
namespace
{
bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8 (std::string& out, uint32_t code)
{
    if (code < 0x80)
        out += static_cast<char> (code);
    else if (code < 0x800)
    {
        out += static_cast<char> (0xc0 | (code >> 6));
        out += static_cast<char> (0x80 | (code & 0x3f));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char> (0xe0 | (code >> 12));
        out += static_cast<char> (0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (code & 0x3f));
    }
    else
    {
        out += static_cast<char> (0xf0 | (code >> 18));
        out += static_cast<char> (0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char> (0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (code & 0x3f));
    }
}

/** One pass over the text with an explicit stack of the objects and arrays it is inside: the
    depth costs memory in proportion to the limit, never the call stack. */
class JsonChecker
{
public:
    JsonChecker (std::string_view textIn, const JsonLimits& limitsIn) : text (textIn), limits (limitsIn) {}

    bool run (std::vector<JsonMember>& members, std::string& why)
    {
        members.clear();
        if (text.size() > limits.maxBytes)
            return refuse (why, "it is larger than " + std::to_string (limits.maxBytes) + " bytes");
        // Room for as many names as the text could hold ("":0, is five bytes), so that the
        // lookup never grows while the members are added.
        places.reserve (text.size() / 5);
        skipSpace();
        if (at >= text.size() || text[at] != '{')
            return refuse (why, "it is not a JSON object");

        enum class Next
        {
            value,
            valueOrEnd, // just after '['
            name,       // just after a ',' in an object
            nameOrEnd,  // just after '{'
            commaOrEnd, // after a value
        };
        Next next = Next::value;
        size_t valueStart = 0;
        JsonMember member;

        for (;;)
        {
            skipSpace();
            if (open.empty() && next == Next::commaOrEnd)
            {
                if (at < text.size())
                    return refuse (why, "there is more after the object at byte " + std::to_string (at));
                break;
            }
            if (at >= text.size())
                return refuse (why, "it ends before the object is complete");

            const char c = text[at];
            bool valueDone = false;
            switch (next)
            {
                case Next::nameOrEnd:
                case Next::name:
                    if (c == '}' && next == Next::nameOrEnd)
                    {
                        close();
                        valueDone = true;
                        break;
                    }
                    if (c != '"')
                        return fail (why, "a member name in double quotes expected");
                    {
                        const size_t nameStart = at;
                        std::string name;
                        if (! string (open.size() == 1 ? &name : nullptr))
                            return fail (why, failure);
                        if (open.size() == 1)
                        {
                            // A name without escapes is its own text, between the quotes (an
                            // escape always decodes to fewer bytes than it takes).
                            const auto inside = text.substr (nameStart + 1, at - nameStart - 2);
                            key = inside.size() == name.size() ? inside : std::string_view (decodedNames.emplace_back (name));
                            member.name = std::move (name);
                            member.rawName = std::string (text.substr (nameStart, at - nameStart));
                        }
                    }
                    skipSpace();
                    if (at >= text.size() || text[at] != ':')
                        return fail (why, "':' expected");
                    ++at;
                    next = Next::value;
                    break;

                case Next::valueOrEnd:
                    if (c == ']')
                    {
                        close();
                        valueDone = true;
                        break;
                    }
                    [[fallthrough]];
                case Next::value:
                    if (open.size() == 1)
                        valueStart = at;
                    if (c == '{' || c == '[')
                    {
                        if (static_cast<int> (open.size()) >= limits.maxDepth)
                            return refuse (why, "it nests deeper than " + std::to_string (limits.maxDepth) + " levels");
                        open.push_back (c);
                        ++at;
                        next = c == '{' ? Next::nameOrEnd : Next::valueOrEnd;
                        break;
                    }
                    if (! scalar())
                        return fail (why, failure);
                    valueDone = true;
                    break;

                case Next::commaOrEnd:
                    if (c == ',')
                    {
                        ++at;
                        next = open.back() == '{' ? Next::name : Next::value;
                    }
                    else if (c == (open.back() == '{' ? '}' : ']'))
                    {
                        close();
                        valueDone = true;
                    }
                    else
                        return fail (why, open.back() == '{' ? "',' or '}' expected" : "',' or ']' expected");
                    break;
            }

            if (valueDone)
            {
                next = Next::commaOrEnd;
                // A value of the outermost object is complete: one more member. (The outermost
                // object itself closing leaves nothing open.)
                if (open.size() == 1)
                {
                    member.rawValue = std::string (text.substr (valueStart, at - valueStart));
                    add (members, std::move (member));
                    member = {};
                }
            }
        }
        return true;
    }

private:
    std::string_view text;
    const JsonLimits& limits;
    size_t at = 0;
    std::vector<char> open; // '{' or '[' for each object and array the scan is inside
    std::string failure;
    // Each name of the outermost object as it decodes (in the text itself, or among the decoded
    // names for one with escapes), with its place in the members.
    std::unordered_map<std::string_view, size_t> places;
    std::deque<std::string> decodedNames; // never moved once added
    std::string_view key;                 // the member's name, as `places` holds it

    bool refuse (std::string& why, std::string reason)
    {
        why = std::move (reason);
        return false;
    }

    bool fail (std::string& why, const std::string& what)
    {
        return refuse (why, "it is not valid JSON: " + what + " at byte " + std::to_string (at));
    }

    void skipSpace()
    {
        while (at < text.size() && isJsonSpace (text[at]))
            ++at;
    }

    void close()
    {
        ++at;
        open.pop_back();
    }

    /** A name seen before is found by its hash, never by a scan of the members: the split costs
        time in proportion to the text however many members it holds. */
    void add (std::vector<JsonMember>& members, JsonMember member)
    {
        const auto [place, isNew] = places.try_emplace (key, members.size());
        if (! isNew)
        {
            members[place->second].rawValue = std::move (member.rawValue);
            return;
        }
        members.push_back (std::move (member));
    }

    bool failWith (const char* what)
    {
        failure = what;
        return false;
    }

    /** A string at `at` (its opening quote), decoded into `decoded` when that is given. */
    bool string (std::string* decoded)
    {
        ++at;
        for (;;)
        {
            if (at >= text.size())
                return failWith ("a string that does not end");
            const auto c = static_cast<unsigned char> (text[at]);
            if (c == '"')
            {
                ++at;
                return true;
            }
            if (c < 0x20)
                return failWith ("a control character in a string");
            if (c == '\\')
            {
                if (! escape (decoded))
                    return false;
                continue;
            }
            const size_t length = wellFormedUtf8Length (text, at);
            if (length == 0)
                return failWith ("text that is not UTF-8");
            if (decoded != nullptr)
                decoded->append (text.substr (at, length));
            at += length;
        }
    }

    /** Four hexadecimal digits at `at`, or -1. */
    int32_t hex4() const
    {
        if (text.size() - at < 4)
            return -1;
        int32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
        {
            const int digit = hexValue (text[at + i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    /** An escape at `at` (its backslash). */
    bool escape (std::string* decoded)
    {
        ++at;
        if (at >= text.size())
            return failWith ("a string that does not end");
        const char c = text[at++];
        char plain = 0;
        switch (c)
        {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u':
            {
                const int32_t unit = hex4();
                if (unit < 0)
                    return failWith ("a \\u escape without four hexadecimal digits");
                at += 4;
                uint32_t code = static_cast<uint32_t> (unit);
                if (unit >= 0xd800 && unit <= 0xdbff && text.substr (at, 2) == "\\u")
                {
                    // A surrogate pair stands for one character beyond the first 65536.
                    const size_t save = at;
                    at += 2;
                    const int32_t low = hex4();
                    if (low >= 0xdc00 && low <= 0xdfff)
                    {
                        at += 4;
                        code = 0x10000 + ((static_cast<uint32_t> (unit) - 0xd800) << 10) + (static_cast<uint32_t> (low) - 0xdc00);
                    }
                    else
                        at = save; // the next escape is read on its own
                }
                // JSON's grammar allows a lone surrogate. It decodes to its own three bytes (as
                // UTF-8 would encode it, were it a character): a stand-in such as U+FFFD would
                // make two different names one.
                if (decoded != nullptr)
                    appendUtf8 (*decoded, code);
                return true;
            }
            default: return failWith ("an escape JSON does not define");
        }
        if (decoded != nullptr)
            *decoded += plain;
        return true;
    }

    bool digits()
    {
        if (at >= text.size() || ! isDigit (text[at]))
            return false;
        while (at < text.size() && isDigit (text[at]))
            ++at;
        return true;
    }

    /** A number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? */
    bool number()
    {
        if (text[at] == '-')
            ++at;
        if (at < text.size() && text[at] == '0')
            ++at;
        else if (! digits())
            return failWith ("a number without digits");
        if (at < text.size() && text[at] == '.')
        {
            ++at;
            if (! digits())
                return failWith ("a number without digits after its point");
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
        {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                ++at;
            if (! digits())
                return failWith ("a number without digits in its exponent");
        }
        return true;
    }

    /** A string, a number, true, false or null at `at`. */
    bool scalar()
    {
        const char c = text[at];
        if (c == '"')
            return string (nullptr);
        if (c == '-' || isDigit (c))
            return number();
        for (const std::string_view word : { "true", "false", "null" })
            if (text.substr (at, word.size()) == word)
            {
                at += word.size();
                return true;
            }
        return failWith ("a value expected");
    }
};
} // namespace

bool splitJsonObject (std::string_view text, const JsonLimits& limits, std::vector<JsonMember>& members, std::string& why)
{
    why.clear();
    JsonChecker checker (text, limits);
    if (checker.run (members, why))
        return true;
    members.clear();
    return false;
}
} // namespace Pellucida
