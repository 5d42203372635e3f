// The static auto-gain table against the shipped models: at every breakpoint of both modes its
// make-up brings the reference programme within 1 dB of its input loudness in every rate
// family, and it is what pellucida-static-gain-table measures on these models (a retrain that
// leaves the table behind fails here).
#include "StaticMakeup.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/processor/StaticAutoGain.h"

#include <gtest/gtest.h>

#include <iterator>

namespace Pellucida::models
{
TEST (StaticAutoGainTable, BringsTheReferenceProgrammeBackToItsLoudness)
{
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();

    constexpr auto points = std::size (staticBreakpoints);
    double mean[2][points] {};
    for (const auto rate : familyRates)
    {
        ShippedModel model (bundleResourceFolder(), rate);
        for (int mode = 0; mode < 2; ++mode)
            for (size_t i = 0; i < points; ++i)
            {
                const auto reduction = staticBreakpoints[i];
                SCOPED_TRACE (std::to_string (rate) + " Hz mode " + std::to_string (mode) + " reduction " + std::to_string (reduction));
                const auto measured = staticMakeupDb (model, rate, float (mode), float (reduction) / 100.0f);
                EXPECT_NEAR (staticAutoGainDb (mode, float (reduction)), measured, 1.0);
                mean[mode][i] += measured / double (std::size (familyRates));
            }
    }

    for (int mode = 0; mode < 2; ++mode)
        for (size_t i = 0; i < points; ++i)
            EXPECT_NEAR (staticAutoGainDb (mode, float (staticBreakpoints[i])), mean[mode][i], 0.01)
                << "mode " << mode << " reduction " << staticBreakpoints[i]
                << ": the table is not the one measured on these models (pellucida-static-gain-table prints it)";
}
} // namespace Pellucida::models
