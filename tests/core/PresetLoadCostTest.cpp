// A preset load costs in proportion to the file's size, whatever the XML holds.
#include "StateTestSupport.h"

#include "core/presets/PresetManager.h"
#include "core/processor/PluginStatics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

using namespace Pellucida;

namespace
{
std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    text.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}
} // namespace

// The same kind of preset at a quarter, half and all of the 1 MB a preset may hold loads in about
// 2 and 4 times the time, not 4 and 16. Each is a preset that loads (its reduction is 12), with much
// content that is not a parameter value.
TEST (PresetLoadCost, LoadTimeFollowsTheSize)
{
    PellucidaProcessor p;
    juce::StringArray failures;
    p.presetManager->showStyledAlert = [&] (const juce::String& title, const juce::String& message) {
        if (title == "Error")
            failures.add (message);
    };
    const auto file = presetRootFolder.getChildFile ("Large.preset");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PARAMETERS";
    const std::string parameter = "<PARAM id=\"reduction\" value=\"12\"/>";
    std::string manyAttributes = "<u";
    for (int i = 0; i < 256; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";
    manyAttributes += "/>";

    struct Kind
    {
        const char* what;
        std::function<std::string (size_t bytes)> make;
    };
    const Kind kinds[] = {
        { "entity references in one attribute value",
          [&] (size_t bytes) { return head + " x=\"" + repeated ("&lt;", bytes / 4) + "\">" + parameter + "</PARAMETERS>"; } },
        { "elements of 256 attributes each",
          [&] (size_t bytes) { return head + ">" + repeated (manyAttributes, bytes / manyAttributes.size()) + parameter + "</PARAMETERS>"; } },
        { "empty elements", [&] (size_t bytes) { return head + ">" + repeated ("<u/>", bytes / 4) + parameter + "</PARAMETERS>"; } },
    };
    constexpr size_t limit = Service::PresetManager::maxPresetFileBytes - 4096;
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.what);
        double seconds[3] {};
        for (int i = 0; i < 3; ++i)
        {
            const auto text = kind.make (limit >> (2 - i));
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
            seconds[i] = 1.0e9;
            for (int run = 0; run < 2; ++run)
            {
                test::setPlain (p, "reduction", 50.0f);
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE (p.presetManager->loadPresetFile ("Large")) << failures.joinIntoString ("\n");
                seconds[i] = std::min (seconds[i], std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
                EXPECT_FLOAT_EQ (test::plain (p, "reduction"), 12.0f) << "loaded at " << text.size() << " bytes";
            }
        }
        std::cout << "[ preset  ] " << kind.what << ": " << seconds[0] * 1000.0 << ", " << seconds[1] * 1000.0 << ", " << seconds[2] * 1000.0
                  << " ms\n";
        EXPECT_LT (seconds[2], 8.0 * seconds[0]) << "4 times the text";
        EXPECT_LT (seconds[1], 4.0 * seconds[0]) << "twice the text";
    }
    file.deleteFile();
}
