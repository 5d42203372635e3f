// A preset load costs in proportion to the file's size, whatever the XML holds.
#include "CostMeasure.h"
#include "StateTestSupport.h"

#include "core/presets/PresetManager.h"
#include "core/processor/PluginStatics.h"

#include <gtest/gtest.h>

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

// Each kind of preset (one that loads: its reduction is 12, with much content that is not a
// parameter value) is loaded at 64 KB and at 1 MB, the limit, beside a plain preset of the same
// sizes whose other content is one long attribute: a byte of each kind costs about as much at
// 1 MB as at 64 KB (16 times as much for a cost that grows with the square of the size), less
// what a byte of the plain preset gained.
TEST (PresetLoadCost, LoadTimeFollowsTheSize)
{
    test::keepFreedMemory();
    PellucidaProcessor p;
    juce::StringArray failures;
    p.presetManager->showStyledAlert = [&] (const juce::String& title, const juce::String& message) {
        if (title == "Error")
            failures.add (message);
    };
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
        { "plain: one long attribute", [&] (size_t bytes) { return head + " x=\"" + std::string (bytes, 'x') + "\">" + parameter + "</PARAMETERS>"; } },
        { "entity references in one attribute value",
          [&] (size_t bytes) { return head + " x=\"" + repeated ("&lt;", bytes / 4) + "\">" + parameter + "</PARAMETERS>"; } },
        { "elements of 256 attributes each",
          [&] (size_t bytes) { return head + ">" + repeated (manyAttributes, bytes / manyAttributes.size()) + parameter + "</PARAMETERS>"; } },
        { "empty elements", [&] (size_t bytes) { return head + ">" + repeated ("<u/>", bytes / 4) + parameter + "</PARAMETERS>"; } },
    };
    const size_t sizes[] = { 64 * 1024, Service::PresetManager::maxPresetFileBytes - 4096 };
    std::vector<std::function<double()>> loads;
    for (size_t k = 0; k < std::size (kinds); ++k)
        for (const size_t size : sizes)
        {
            const auto name = "Large " + juce::String ((int) k) + " " + juce::String ((int) size);
            const auto text = kinds[k].make (size);
            ASSERT_TRUE (presetRootFolder.getChildFile (name + ".preset").replaceWithData (text.data(), text.size()));
            loads.push_back ([&p, &failures, name, size] {
                test::setPlain (p, "reduction", 50.0f);
                const double seconds = test::threadSecondsOf ([&] { EXPECT_TRUE (p.presetManager->loadPresetFile (name)) << failures.joinIntoString ("\n"); });
                EXPECT_FLOAT_EQ (test::plain (p, "reduction"), 12.0f) << "loaded at " << size << " bytes";
                return seconds;
            });
        }
    const auto seconds = test::leastOfRuns (loads, 3);
    for (size_t k = 1; k < std::size (kinds); ++k)
    {
        const auto figures = test::costFollowsTheSize (seconds[2 * k], seconds[2 * k + 1], seconds[0], seconds[1], double (sizes[1]) / double (sizes[0]));
        std::cout << "[ preset  ] " << kinds[k].what << ": " << figures.message() << "\n";
        EXPECT_TRUE (figures) << kinds[k].what;
    }
    for (auto& file : presetRootFolder.findChildFiles (juce::File::findFiles, false, "Large *.preset"))
        file.deleteFile();
}
