/*
 * Tells whether the plug-in's processor behind a framework component refused its last state; any
 * other object answers false.
 */
#include "plugin/FrameworkAccess.h"

#include "core/processor/PellucidaProcessor.h"

namespace Pellucida::vst3
{
bool processorRefusedLastState (FUnknown* component)
{
    const auto* processor = dynamic_cast<const PellucidaProcessor*> (frameworkProcessor (component));
    return processor != nullptr && ! processor->lastStateTaken();
}
} // namespace Pellucida::vst3
