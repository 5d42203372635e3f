#include "plugin/GuardedComponent.h"

#include "plugin/FrameworkAccess.h"
#include "plugin/GuardedController.h"
#include "plugin/StateStream.h"

#include <algorithm>

namespace Pellucida::vst3
{
IPtr<FUnknown> GuardedComponent::wrap (FUnknown* inner)
{
    auto component = queryInner<Vst::IComponent> (inner);
    auto processor = queryInner<Vst::IAudioProcessor> (inner);
    if (! component || ! processor)
        return {};
    return owned (static_cast<Vst::IComponent*> (new GuardedComponent (IPtr<FUnknown> (inner), component, processor)));
}

GuardedComponent::GuardedComponent (IPtr<FUnknown> innerObject, IPtr<Vst::IComponent> innerComponent, IPtr<Vst::IAudioProcessor> innerProcessor)
    : GuardedUnitInfo (queryInner<Vst::IUnitInfo> (innerObject)),
      inner (std::move (innerObject)),
      component (std::move (innerComponent)),
      processor (std::move (innerProcessor)),
      connection (queryInner<Vst::IConnectionPoint> (inner)),
      contextRequirements (queryInner<Vst::IProcessContextRequirements> (inner)),
      parameterChanges (frameworkParameterCount (inner))
{
}

tresult PLUGIN_API GuardedComponent::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    if (offerInterface<FUnknown, Vst::IComponent> (this, wantedIid, object) || offerInterface<IPluginBase, Vst::IComponent> (this, wantedIid, object)
        || offerInterface<Vst::IComponent> (this, wantedIid, object) || offerInterface<Vst::IAudioProcessor> (this, wantedIid, object)
        || (offersUnits() && offerInterface<Vst::IUnitInfo> (this, wantedIid, object))
        || (connection && offerInterface<Vst::IConnectionPoint> (this, wantedIid, object))
        || (contextRequirements && offerInterface<Vst::IProcessContextRequirements> (this, wantedIid, object)))
        return kResultOk;
    // What else the framework's component offers (its own private interfaces, through which its
    // controller finds it) is handed out as it is.
    return inner->queryInterface (wantedIid, object);
}

uint32 PLUGIN_API GuardedComponent::release()
{
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

void GuardedComponent::layoutChanged()
{
    layout.refresh (*component, *processor);
}

tresult PLUGIN_API GuardedComponent::initialize (FUnknown* context)
{
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    const auto result = component->initialize (context);
    layoutChanged();
    return result;
}

tresult PLUGIN_API GuardedComponent::terminate()
{
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    active = false;
    setUp = false;
    return component->terminate();
}

tresult PLUGIN_API GuardedComponent::getControllerClassId (TUID classId)
{
    if (classId == nullptr)
        return kInvalidArgument;
    return component->getControllerClassId (classId);
}

tresult PLUGIN_API GuardedComponent::setIoMode (Vst::IoMode mode) { return component->setIoMode (mode); }

int32 PLUGIN_API GuardedComponent::getBusCount (Vst::MediaType type, Vst::BusDirection dir) { return component->getBusCount (type, dir); }

tresult PLUGIN_API GuardedComponent::getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus)
{
    if (index < 0 || index >= component->getBusCount (type, dir))
        return kInvalidArgument;
    return component->getBusInfo (type, dir, index, bus);
}

tresult PLUGIN_API GuardedComponent::getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo)
{
    return component->getRoutingInfo (inInfo, outInfo);
}

tresult PLUGIN_API GuardedComponent::activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state)
{
    if (index < 0 || index >= component->getBusCount (type, dir))
        return kInvalidArgument;
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    const auto result = component->activateBus (type, dir, index, state);
    layoutChanged();
    return result;
}

tresult PLUGIN_API GuardedComponent::setActive (TBool state)
{
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    const auto result = component->setActive (state);
    active = state != 0 && result == kResultOk;
    layoutChanged();
    return result;
}

tresult PLUGIN_API GuardedComponent::setState (IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    std::vector<uint8_t> bytes;
    if (! readWholeState (*state, bytes))
        return kResultFalse;
    const auto processorBytes = frameworkTrailerStart (bytes);
    if (processorBytes == 0)
        return kResultFalse;
    // The processor's own state first, alone: whether it takes it decides the answer, and the
    // framework's private data (its bypass) is applied only after a state that was taken, so
    // that a refused state leaves the instance as it was.
    auto own = owned (new MemoryStateStream (bytes.data(), processorBytes));
    if (component->setState (own) != kResultOk || processorRefusedLastState (inner))
        return kResultFalse;
    if (processorBytes < bytes.size())
    {
        // The private data alone: the wrapper finds nothing before it to hand the processor.
        auto trailer = owned (new MemoryStateStream (bytes.data() + processorBytes, bytes.size() - processorBytes));
        component->setState (trailer);
    }
    return kResultOk;
}

tresult PLUGIN_API GuardedComponent::getState (IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    std::vector<uint8_t> bytes;
    auto written = owned (new StateSink (bytes));
    if (const auto result = component->getState (written); result != kResultOk)
        return result;
    return writeWholeState (*state, bytes) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API GuardedComponent::setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                                         Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
        return kInvalidArgument;
    // One arrangement per bus of the component, at most.
    if (numIns > component->getBusCount (Vst::kAudio, Vst::kInput) || numOuts > component->getBusCount (Vst::kAudio, Vst::kOutput))
        return kResultFalse;
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    const auto result = processor->setBusArrangements (inputs, numIns, outputs, numOuts);
    layoutChanged();
    return result;
}

tresult PLUGIN_API GuardedComponent::getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr)
{
    if (index < 0 || index >= component->getBusCount (Vst::kAudio, dir))
        return kInvalidArgument;
    return processor->getBusArrangement (dir, index, arr);
}

tresult PLUGIN_API GuardedComponent::canProcessSampleSize (int32 symbolicSampleSize)
{
    return processor->canProcessSampleSize (symbolicSampleSize);
}

uint32 PLUGIN_API GuardedComponent::getLatencySamples() { return processor->getLatencySamples(); }

tresult PLUGIN_API GuardedComponent::setupProcessing (Vst::ProcessSetup& setup)
{
    if (setup.maxSamplesPerBlock < 1)
        return kInvalidArgument;
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    // The framework sizes its buffers from the announced maximum: a larger announcement is
    // passed on as the most it takes at once, and longer blocks are processed in slices.
    auto passedOn = setup;
    passedOn.maxSamplesPerBlock = std::min (setup.maxSamplesPerBlock, maxSliceLength);
    const auto result = processor->setupProcessing (passedOn);
    if (result == kResultOk)
    {
        setUp = true;
        sliceLength = passedOn.maxSamplesPerBlock;
        sampleSize.store (passedOn.symbolicSampleSize, std::memory_order_relaxed);
    }
    layoutChanged();
    return result;
}

tresult PLUGIN_API GuardedComponent::setProcessing (TBool state)
{
    ProcessGate::Reconfiguration reconfiguration (gate);
    if (reconfiguration.fromInsideABlock())
        return kResultFalse;
    return processor->setProcessing (state);
}

namespace
{
/** The host's block with the guard's parameter changes in place of its own for one call, and its
    own back afterwards. */
class RelayedChanges
{
public:
    RelayedChanges (Vst::ProcessData& d, ParameterChangeRelay& r) noexcept
        : data (d), relay (r), hostChanges (d.inputParameterChanges)
    {
        data.inputParameterChanges = relay.relay (hostChanges);
    }
    ~RelayedChanges()
    {
        data.inputParameterChanges = hostChanges;
        relay.handedOn();
    }
    RelayedChanges (const RelayedChanges&) = delete;
    RelayedChanges& operator= (const RelayedChanges&) = delete;

private:
    Vst::ProcessData& data;
    ParameterChangeRelay& relay;
    Vst::IParameterChanges* hostChanges;
};
} // namespace

tresult PLUGIN_API GuardedComponent::process (Vst::ProcessData& data)
{
    ProcessGate::Block block (gate);
    if (! block)
    {
        // A reconfiguration is under way: the framework's buffers may be changing. The block's
        // parameter changes go with the next block.
        parameterChanges.hold (data.inputParameterChanges);
        clearOutputs (data, layout, sampleSize.load (std::memory_order_relaxed));
        return kResultOk;
    }
    const auto agreedSampleSize = sampleSize.load (std::memory_order_relaxed);
    if (const auto check = checkProcessData (data, layout, setUp ? agreedSampleSize : data.symbolicSampleSize); check != kResultOk)
    {
        clearOutputs (data, layout, agreedSampleSize);
        return check;
    }
    const RelayedChanges changes (data, parameterChanges);
    if (! setUp || ! active)
    {
        // Nothing to process with before setupProcessing and setActive: the parameter changes
        // are taken, the audio is silence.
        clearOutputs (data, layout, agreedSampleSize);
        auto flush = data;
        flush.numSamples = 0;
        flush.numInputs = flush.numOutputs = 0;
        flush.inputs = flush.outputs = nullptr;
        processor->process (flush);
        return data.numSamples == 0 ? kResultOk : kNotInitialized;
    }
    if (data.numSamples > sliceLength)
        return splitter.process (*processor, data, sliceLength);
    return processor->process (data);
}

uint32 PLUGIN_API GuardedComponent::getTailSamples() { return processor->getTailSamples(); }

tresult PLUGIN_API GuardedComponent::connect (IConnectionPoint* other)
{
    if (other == nullptr)
        return kInvalidArgument;
    return connection ? connection->connect (other) : kResultFalse;
}

tresult PLUGIN_API GuardedComponent::disconnect (IConnectionPoint* other)
{
    return connection ? connection->disconnect (other) : kResultFalse;
}

tresult PLUGIN_API GuardedComponent::notify (Vst::IMessage* message)
{
    if (message == nullptr || message->getAttributes() == nullptr)
        return kInvalidArgument;
    if (! connection)
        return kResultFalse;
    // The framework's controller names itself to its component by its address, which the
    // framework's component takes as it is: only the address of a controller of this module is
    // passed on, and that controller is held until the component has taken it.
    int64 address = 0;
    if (message->getAttributes()->getInt (frameworkControllerAttribute, address) != kResultOk)
        return connection->notify (message);
    const auto controller = GuardedController::frameworkControllerAt (address);
    if (! controller)
        return kResultFalse;
    return connection->notify (message);
}

uint32 PLUGIN_API GuardedComponent::getProcessContextRequirements()
{
    return contextRequirements ? contextRequirements->getProcessContextRequirements() : 0;
}
} // namespace Pellucida::vst3
