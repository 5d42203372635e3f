// The processor's editor factory lives with the plug-in, which brings the processor (core/) and
// the editor (ui/) together; core/ itself does not depend on the editor.
#include "core/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"

namespace Pellucida
{
juce::AudioProcessorEditor* PellucidaProcessor::createEditor()
{
    return new PellucidaProcessorEditor (*this, valueTreeState);
}
} // namespace Pellucida
