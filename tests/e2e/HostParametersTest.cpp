// Setting the plug-in's parameters through the render host, by ID and value text.
#include "BundleLoading.h"

#include <vector>

namespace Pellucida::e2e
{
namespace
{
struct SetCase
{
    const char* id;  // the plug-in's ID, or "#id" for the hosted (numeric) ID of that parameter
    const char* value;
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
};

const std::vector<SetCase> refusedValues {
    { "no_such_parameter", "1",    0.0f },
    { "mode",              "2",    0.0f },  // past the last step
    { "mode",              "Fast", 0.0f },
    { "reduction",         "loud", 0.0f },
};
// clang-format on

juce::String resolve (const char* id)
{
    const juce::String text (id);
    return text.startsWith ("#") ? render::Vst3Host::vst3ParameterIdFor (text.substring (1)) : text;
}

TEST (HostParameters, ValuesReachTheParameter)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    for (const auto& setCase : acceptedValues)
    {
        SCOPED_TRACE (juce::String (setCase.id) + "=" + setCase.value);
        juce::String error;
        ASSERT_TRUE (host.setParameter (resolve (setCase.id), setCase.value, error)) << error;
        EXPECT_NEAR (host.findParameter (resolve (setCase.id))->getValue(), setCase.normalised, 1.0e-5f);
    }
}

TEST (HostParameters, UnknownIdsAndImpossibleValuesAreRefused)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    for (const auto& setCase : refusedValues)
    {
        SCOPED_TRACE (juce::String (setCase.id) + "=" + setCase.value);
        auto* parameter = host.findParameter (setCase.id);
        const auto before = parameter != nullptr ? parameter->getValue() : 0.0f;

        juce::String error;
        EXPECT_FALSE (host.setParameter (setCase.id, setCase.value, error));
        EXPECT_TRUE (error.contains (setCase.id)) << error;

        if (parameter != nullptr)
        {
            EXPECT_EQ (parameter->getValue(), before);
        }
    }
}
} // namespace
} // namespace Pellucida::e2e
