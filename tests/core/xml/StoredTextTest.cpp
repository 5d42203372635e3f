// What the readers of states, presets and preferences take for a number and for a name: a stored
// number is the ASCII decimal number the plug-in writes, read the same under every locale, and a
// name is well-formed UTF-8 (no overlong form, no encoded surrogate).
#include "core/presets/StoredNumber.h"
#include "core/presets/WellFormedUtf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace Pellucida;

TEST (StoredNumber, TheAsciiNumberThePluginWritesAndNothingElse)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
    };
    const Case cases[] = {
        { "33", 33.0 },        { " 33\t\r\n", 33.0 }, { "+2.5", 2.5 },       { "-0.699999988079071", -0.699999988079071 },
        { "1e-5", 1.0e-5 },    { "0e400", 0.0 },      { "-0e400", -0.0 },    { "0e-400", 0.0 },
        { "1e-400", {} },      { "1e400", {} },       { "inf", {} },         { "nan", {} },
        { "0x10", {} },        { "1e", {} },          { "5 dB", {} },        { "", {} },
        { "+", {} },           { "+-1", {} },         { "--1", {} },         { "33\xE3\x80\x80", {} },
        { "\xE2\x80\x83" "33", {} }, { "3\xD9\xA3", {} }, { "\xC2\xA0" "1", {} },
    };
    for (const char* locale : { "C", "C.UTF-8" })
    {
        const std::string previous = std::setlocale (LC_ALL, nullptr);
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (locale) + " \"" + c.text + "\"");
            const auto number = readStoredNumber (juce::String::fromUTF8 (c.text));
            ASSERT_EQ (number.has_value(), c.number.has_value());
            if (number)
            {
                EXPECT_EQ (*number, *c.number);
                EXPECT_EQ (std::signbit (*number), std::signbit (*c.number));
            }
        }
        std::setlocale (LC_ALL, previous.c_str());
    }
    // A value tree's number is taken as it is, its text as above.
    EXPECT_EQ (readStoredNumber (juce::var (0.25)), 0.25);
    EXPECT_EQ (readStoredNumber (juce::var ("0e400")), 0.0);
    EXPECT_FALSE (readStoredNumber (juce::var (std::numeric_limits<double>::infinity())).has_value());
    EXPECT_FALSE (readStoredNumber (juce::var()).has_value());
}

TEST (WellFormedUtf8, RefusesOverlongFormsSurrogatesAndCutSequences)
{
    struct Case
    {
        std::string text;
        bool wellFormed;
    };
    const Case cases[] = {
        { "Kick", true },           { "K\xC3\xA9" "ck", true },  { "\xE2\x82\xAC", true },        { "\xF0\x9F\x98\x80", true },
        { "\xF4\x8F\xBF\xBF", true }, { "", true },
        { "K\xC1\xA9" "ck", false }, { "\xC0\xAE\xC0\xAE", false }, { "\xE0\x81\xA1", false },      { "\xF0\x80\x80\xAF", false },
        { "\xED\xA0\x80", false },   { "\xF4\x90\x80\x80", false }, { "\x80", false },              { "\xE2\x82", false },
        { "\xF8\x88\x80\x80\x80", false }, { "\xFF", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isWellFormedUtf8 (c.text), c.wellFormed) << juce::String::toHexString (c.text.data(), (int) c.text.size());
}
