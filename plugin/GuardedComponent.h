#pragma once
// The audio half of the plug-in as the host meets it: in front of the framework wrapper's
// component, every call is checked against what the VST3 interfaces allow before it is passed on.
#include "plugin/GuardedUnitInfo.h"
#include "plugin/LongBlockSplitter.h"
#include "plugin/ParameterChangeRelay.h"
#include "plugin/ProcessDataCheck.h"
#include "plugin/ProcessGate.h"

#include <atomic>

namespace Pellucida::vst3
{
/** Wraps the framework's component (IComponent, IAudioProcessor, IUnitInfo, IConnectionPoint,
    IProcessContextRequirements; any other interface it offers is handed out as it is):
    - an audio block is processed only after setupProcessing and setActive (before that, silence),
      in slices of the announced maximum when it is longer, and refused with kInvalidArgument (and
      silence) when its sizes or buffers are not what the host may send;
    - setActive, setupProcessing, setProcessing, bus changes, initialize and terminate never run
      while a block is processed; a block that meets one is silence, and its parameter changes
      are handed on with the next block;
    - the framework is asked for at most as many parameter changes a block as there are
      parameters, whatever count the host claims;
    - a state is read whole before the framework's setState sees it, and refused (kResultFalse,
      the instance as it was) when the stream fails before its end, when it is empty, too large,
      or its framework trailer claims more than it holds, and when the processor does not take
      it; a state is reported saved only when the host's stream took every byte of it;
    - a message that names the framework's controller to the component is passed on only when
      it names a controller of this module;
    - out-of-range indices, counts and null pointers return an error code. */
class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public GuardedUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements
{
public:
    /** The most samples per block passed on to the framework; a host that announces more gets its
        blocks processed in slices of this size. */
    static constexpr int32 maxSliceLength = 65536;

    /** Wraps `inner`, which must offer IComponent and IAudioProcessor (null otherwise). */
    static IPtr<FUnknown> wrap (FUnknown* inner);

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    // IPluginBase
    tresult PLUGIN_API initialize (FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // IComponent
    tresult PLUGIN_API getControllerClassId (TUID classId) override;
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override;
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override;
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override;
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive (TBool state) override;
    tresult PLUGIN_API setState (IBStream* state) override;
    tresult PLUGIN_API getState (IBStream* state) override;

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                           int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override;
    uint32 PLUGIN_API getLatencySamples() override;
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing (TBool state) override;
    tresult PLUGIN_API process (Vst::ProcessData& data) override;
    uint32 PLUGIN_API getTailSamples() override;

    // IConnectionPoint
    tresult PLUGIN_API connect (IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect (IConnectionPoint* other) override;
    tresult PLUGIN_API notify (Vst::IMessage* message) override;

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override;

private:
    GuardedComponent (IPtr<FUnknown> inner, IPtr<Vst::IComponent> component, IPtr<Vst::IAudioProcessor> processor);
    ~GuardedComponent() override = default;

    /** Reads the agreed bus layout again (inside a reconfiguration). */
    void layoutChanged();

    IPtr<FUnknown> inner;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IConnectionPoint> connection;
    IPtr<Vst::IProcessContextRequirements> contextRequirements;
    std::atomic<uint32> references { 1 };

    ProcessGate gate;
    KnownBusLayout layout;
    LongBlockSplitter splitter;
    ParameterChangeRelay parameterChanges; // the audio thread's only
    // Written inside a reconfiguration, read by the audio thread inside the gate.
    bool setUp = false, active = false;
    int32 sliceLength = 0;
    // The sample size processing was set up for (32-bit until a setup says otherwise); also read
    // by a block that meets a reconfiguration, to clear no more of the host's buffers than that.
    std::atomic<int32> sampleSize { Vst::kSample32 };
};
} // namespace Pellucida::vst3
