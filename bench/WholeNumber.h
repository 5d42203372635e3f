#pragma once

#include <cerrno>
#include <cstdlib>

namespace Pellucida::bench
{
/** A command-line count written as decimal digits alone (no sign, space or anything after
    them): false for "", "12x", "-3", "1e3" or a number too large for `value`. */
inline bool parseWholeNumber (const char* text, long& value)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    errno = 0;
    value = std::strtol (text, nullptr, 10);
    return errno == 0;
}
} // namespace Pellucida::bench
