// Setting the plug-in's parameters through the render host, by ID and value text.
#include "BundleLoading.h"

#include <vector>

namespace Pellucida::e2e
{
namespace
{
// One value the host must accept: the ID (resolved by resolve), the text given to setParameter,
// and the 0..1 value the parameter must hold afterwards, compared within 1e-5.
struct SetCase
{
    const char* id;  // the plug-in's ID, or "#id" for the hosted (numeric) ID of that parameter
    const char* value;
    // The text mapped onto the parameter's range; for example, -9 on the trims' -18 to 18 dB gives
    // (-9 + 18) / 36 = 0.25, and +4.5 gives 22.5 / 36 = 0.625.
    float normalised;
};

// clang-format off
const std::vector<SetCase> acceptedValues {
    { "reduction",     "80",      0.8f  },
    { "#reduction",    "30",      0.3f  },  // the hosted parameter's own ID works as well
    { "mode",          "1",       1.0f  },  // step index
    { "mode",          "limit",   1.0f  },  // step text, any case
    { "autogain_mode", "Static",  0.5f  },
    { "autogain_mode", "0",       0.0f  },
    { "bypass",        "0",       0.0f  },
    { "host_bypass",   "On",      1.0f  },
    { "input_trim",    "-9",      0.25f },  // read as the plug-in shows it: dB
    { "output_trim",   "+4.5 dB", 0.625f },
    { "mix",           "25",      0.25f },  // shown in percent
    { "mix",           "50 %",    0.5f  },  // with the unit the plug-in shows
    { "mix",           "100%",    1.0f  },
    { "input_trim",    "-3dB",    0.41667f },
    { "input_trim",    "-18",     0.0f  },  // both ends of the range
    { "output_trim",   "+18.0",   1.0f  },
    { "reduction",     "0",       0.0f  },
    { "reduction",     "100",     1.0f  },
    { "outputgain",    "100",     1.0f  },
    { "outputgain",    "0",       0.0f  },
};

// One value setParameter must reject, with the reason it must give.
struct RefusedCase
{
    const char* id;
    const char* value;
    // Matched with contains, so a leading part of the full reason is enough, as in the shorter
    // "takes a step index" entries.
    const char* message;  // a part of the reason given
};

// Besides unknown IDs and values past either end, these cover text that only starts as a number,
// exponent and hex forms, nan, a lone sign and point, an embedded space, and a unit the parameter
// does not show.
const std::vector<RefusedCase> refusedValues {
    { "no_such_parameter", "1",     "the plug-in has no parameter \"no_such_parameter\"" },
    { "mode",              "2",     "Mode (mode) takes a step index from 0 to 1 or one of Comp, Limit, not \"2\"" },
    { "mode",              "Fast",  "Mode (mode) takes a step index" },
    { "mode",              "1abc",  "Mode (mode) takes a step index" },
    { "reduction",         "loud",  "Reduction (reduction) takes a number from 0 to 100, not \"loud\"" },
    { "reduction",         "500",   "Reduction (reduction) takes a number from 0 to 100, not \"500\"" },
    { "reduction",         "-1",    "Reduction (reduction) takes a number from 0 to 100" },
    { "reduction",         "100.01", "Reduction (reduction) takes a number from 0 to 100" },
    { "reduction",         "50abc", "Reduction (reduction) takes a number from 0 to 100, not \"50abc\"" },
    { "reduction",         "-.",    "Reduction (reduction) takes a number from 0 to 100, not \"-.\"" },
    { "reduction",         "1e2",   "Reduction (reduction) takes a number from 0 to 100" },
    { "reduction",         "0x10",  "Reduction (reduction) takes a number from 0 to 100" },
    { "reduction",         "nan",   "Reduction (reduction) takes a number from 0 to 100" },
    { "reduction",         "5 0",   "Reduction (reduction) takes a number from 0 to 100" },
    { "mix",               "150",   "Mix (mix) takes a number from 0 to 100 (%), not \"150\"" },
    { "mix",               "50 dB", "Mix (mix) takes a number from 0 to 100 (%)" },
    { "mix",               "%",     "Mix (mix) takes a number from 0 to 100 (%)" },
    { "input_trim",        "-18.1", "Input Trim (input_trim) takes a number from -18 to 18 (dB), not \"-18.1\"" },
    { "output_trim",       "20 dB", "Output Trim (output_trim) takes a number from -18 to 18 (dB)" },
    { "outputgain",        "-3",    "Gain (outputgain) takes a number from 0 to 100, not \"-3\"" },
    { "outputgain",        "150",   "Gain (outputgain) takes a number from 0 to 100" },
};
// clang-format on

juce::String resolve (const char* id)
{
    const juce::String text (id);
    // A leading "#" is dropped and the rest mapped to the hosted numeric ID; any other text is
    // used as the ID unchanged.
    return text.startsWith ("#") ? render::Vst3Host::vst3ParameterIdFor (text.substring (1)) : text;
}

// All cases run on one host in list order, so each set starts from the value the previous case
// left; the first refused set stops the test.
TEST (HostParameters, ValuesReachTheParameter)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    for (const auto& setCase : acceptedValues)
    {
        SCOPED_TRACE (juce::String (setCase.id) + "=" + setCase.value);
        juce::String error;
        ASSERT_TRUE (host.setParameter (resolve (setCase.id), setCase.value, error)) << error;
        // Looked up through the same resolved ID as the set, so "#reduction" must reach the same
        // parameter as "reduction".
        EXPECT_NEAR (host.findParameter (resolve (setCase.id))->getValue(), setCase.normalised, 1.0e-5f);
    }
}

TEST (HostParameters, UnknownIdsAndValuesOutsideTheRangeAreRefused)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    for (const auto& setCase : refusedValues)
    {
        SCOPED_TRACE (juce::String (setCase.id) + "=" + setCase.value);
        // The IDs here are used as written, with no "#" form; an ID the plug-in lacks gives null,
        // and its value check below is skipped.
        auto* parameter = host.findParameter (setCase.id);
        const auto before = parameter != nullptr ? parameter->getValue() : 0.0f;

        juce::String error;
        EXPECT_FALSE (host.setParameter (setCase.id, setCase.value, error));
        EXPECT_TRUE (error.contains (setCase.message)) << error;

        if (parameter != nullptr)
        {
            // Exact equality: a refused value must leave the parameter exactly where it was.
            EXPECT_EQ (parameter->getValue(), before);
        }
    }
}
} // namespace
} // namespace Pellucida::e2e
