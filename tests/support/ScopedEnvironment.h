#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace Pellucida::test
{
/** Sets (or unsets, for nullopt) an environment variable and puts the old value back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameIn, std::optional<std::string> value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value)
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace Pellucida::test
