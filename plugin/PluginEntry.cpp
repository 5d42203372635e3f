// The plug-in entry: the format wrappers create processors through createPluginFilter. The
// processor's editor factory is here too, where the processor (core/) and the editor (ui/) meet;
// core/ itself does not depend on the editor.
#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"

#include <cstdint>

// Asks NVIDIA drivers for the discrete GPU.
extern "C" __attribute__ ((visibility ("default"), used)) const uint32_t NvOptimusEnablementCuda = 1;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Pellucida::PellucidaProcessor();
}

namespace Pellucida
{
juce::AudioProcessorEditor* PellucidaProcessor::createEditor()
{
    return new PellucidaProcessorEditor (*this, valueTreeState);
}
} // namespace Pellucida
