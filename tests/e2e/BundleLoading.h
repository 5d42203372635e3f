#pragma once

#include "Artefacts.h"

#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace Pellucida::e2e
{
/** Loads `bundle` (by default the built one) into `host`; the failure names the reason. */
inline testing::AssertionResult loadBundle (render::Vst3Host& host, const juce::File& bundle = builtBundle())
{
    juce::String error;

    if (! host.load (bundle, error))
        return testing::AssertionFailure() << error;

    return testing::AssertionSuccess();
}
} // namespace Pellucida::e2e
