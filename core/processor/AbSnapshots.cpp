// A/B comparison: snapshots of the parameter values, copying one into the inactive slot, and
// swapping the live values with it as one undoable step.
#include "core/presets/StoredNumber.h"
#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"

#include <cmath>

namespace Pellucida
{
namespace
{
const juce::Identifier abInactiveType { "AB_INACTIVE" };
} // namespace

/** The slot part of an A/B switch: the inactive slot's snapshot and the slot flag. It sits in
    the same undo transaction as the parameter changes of the switch, so undo and redo keep
    the slot, the flag and the live values in step. */
class AbSwitchAction : public juce::UndoableAction
{
public:
    AbSwitchAction (PellucidaProcessor& p, juce::ValueTree before, juce::ValueTree after)
        : processor (p), inactiveBefore (std::move (before)), inactiveAfter (std::move (after))
    {
    }

    bool perform() override
    {
        processor.setAbInactiveState (inactiveAfter);
        processor.abSelected = ! processor.abSelected.load();
        return true;
    }

    bool undo() override
    {
        processor.setAbInactiveState (inactiveBefore);
        processor.abSelected = ! processor.abSelected.load();
        return true;
    }

private:
    PellucidaProcessor& processor;
    const juce::ValueTree inactiveBefore;
    const juce::ValueTree inactiveAfter;
};

juce::ValueTree PellucidaProcessor::buildAbSnapshot() const
{
    juce::ValueTree snapshot (abInactiveType);
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || ranged->paramID.isEmpty() || abExcludedParameterIds.contains (ranged->paramID))
            continue;
        snapshot.setProperty (ranged->paramID, static_cast<double> (ranged->convertFrom0to1 (ranged->getValue())), nullptr);
    }
    return snapshot;
}

void PellucidaProcessor::applyAbSnapshot (const juce::ValueTree& snapshot)
{
    for (int i = 0; i < snapshot.getNumProperties(); ++i)
    {
        const auto name = snapshot.getPropertyName (i);
        // A stored snapshot may hold IDs that snapshots leave out: they keep their live values.
        if (abExcludedParameterIds.contains (name.toString()))
            continue;
        auto* parameter = valueTreeState.getParameter (name);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        // A number as the slot holds it (a restore put it there read once); text is read as a
        // state's values are, never by the framework's own reading, which takes "0e400" for an
        // infinity. What is no finite number is left out.
        const auto stored = readStoredNumber (snapshot.getProperty (name));
        if (! stored)
            continue;
        const float v = juce::jlimit (range.start, range.end, static_cast<float> (*stored));
        const float current = parameter->convertFrom0to1 (parameter->getValue());
        if (std::abs (v - current) > 0.00001f)
            parameter->setValueNotifyingHost (range.convertTo0to1 (v));
    }
}

void PellucidaProcessor::switchAb()
{
    auto inactive = getAbInactiveState();
    if (! inactive.isValid())
        inactive = buildAbSnapshot();

    // Edits made before the switch belong to the transaction before it.
    valueTreeState.copyState();
    undoManager.beginNewTransaction ("A/B switch");

    const auto current = buildAbSnapshot();
    applyAbSnapshot (inactive);
    // The parameter changes reach the state tree (and with it the undo history) now, inside
    // this transaction, not at the parameter state's next timer tick.
    valueTreeState.copyState();
    undoManager.perform (new AbSwitchAction (*this, inactive, current));
}

void PellucidaProcessor::copyAbState()
{
    setAbInactiveState (buildAbSnapshot());
}

juce::ValueTree PellucidaProcessor::getAbInactiveState() const
{
    const juce::ScopedLock lock (stateLock);
    return abInactiveState;
}

void PellucidaProcessor::setAbInactiveState (const juce::ValueTree& snapshot)
{
    const juce::ScopedLock lock (stateLock);
    abInactiveState = snapshot;
}
} // namespace Pellucida
