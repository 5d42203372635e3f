/*
 * Measures the make-up a shipped model needs at a given conditioning: the K-weighted power of the
 * reference programme going in, minus that coming out, from 1 s on. Each rate's programme is built
 * once under a mutex and reused by later calls.
 */
#include "StaticMakeup.h"

#include "tools/reference/ReferenceProgramme.h"

#include <map>
#include <mutex>

namespace Pellucida::models
{
namespace
{
constexpr double programmeSeconds = 5.0;
constexpr double measuredFromSeconds = 1.0;

const std::vector<float>& programme (int rate)
{
    static std::mutex mutex;
    static std::map<int, std::vector<float>> programmes;
    const std::lock_guard<std::mutex> lock (mutex);
    auto& p = programmes[rate];
    if (p.empty())
        p = reference::referenceProgramme (rate, programmeSeconds);
    return p;
}
} // namespace

double staticMakeupDb (ShippedModel& model, int rate, float mode, float reduction)
{
    const auto& input = programme (rate);
    model.condition (mode, reduction);
    const auto output = model.process (input);
    // At 48000 Hz both measurements start at sample 48000.
    const auto from = (int64_t) (measuredFromSeconds * rate);
    return reference::kWeightedPowerDb (input, rate, from) - reference::kWeightedPowerDb (output, rate, from);
}
} // namespace Pellucida::models
