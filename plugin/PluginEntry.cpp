// The plug-in entry: the format wrappers create processors through createPluginFilter.
#include "core/PellucidaProcessor.h"

#include <cstdint>

// Asks NVIDIA drivers for the discrete GPU.
extern "C" __attribute__ ((visibility ("default"), used)) const uint32_t NvOptimusEnablementCuda = 1;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Pellucida::PellucidaProcessor();
}
