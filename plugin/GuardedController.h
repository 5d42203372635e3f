#pragma once
// The edit-controller half of the plug-in as the host meets it: in front of the framework
// wrapper's controller, every call is checked against what the VST3 interfaces allow before it is
// passed on.
#include "plugin/GuardedUnitInfo.h"

#include <atomic>

namespace Pellucida::vst3
{
/** Wraps the framework's controller (IEditController, IEditController2, IConnectionPoint,
    IMidiMapping, IUnitInfo, IInfoListener, IDependent; any other interface it offers is handed
    out as it is): a parameter index outside the parameters, a null pointer, a value that is not a
    number, or a text that reads as one, returns an error code instead of reaching the framework.
    Every framework controller behind a guard is known by its address (see frameworkControllerAt). */
class GuardedController final : public Vst::IEditController,
                                public Vst::IEditController2,
                                public Vst::IConnectionPoint,
                                public Vst::IMidiMapping,
                                public GuardedUnitInfo,
                                public Vst::ChannelContext::IInfoListener,
                                public IDependent
{
public:
    /** Wraps `inner`, which must offer IEditController (null otherwise); `classId` is the class it
        was made as. */
    static IPtr<FUnknown> wrap (FUnknown* inner, const TUID classId);

    /** The framework's controller at `address`, with a reference of its own, when it is one that
        a guard of this module wraps; null for any other number. The framework's controller names
        itself to its component in a message by an address (that of its interface which its class
        ID names), and the framework's component takes whatever number it is given for one. */
    static IPtr<FUnknown> frameworkControllerAt (int64 address);

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    // IPluginBase
    tresult PLUGIN_API initialize (FUnknown* context) override { return controller->initialize (context); }
    tresult PLUGIN_API terminate() override { return controller->terminate(); }

    // IEditController
    tresult PLUGIN_API setComponentState (IBStream* state) override;
    tresult PLUGIN_API setState (IBStream* state) override;
    tresult PLUGIN_API getState (IBStream* state) override;
    int32 PLUGIN_API getParameterCount() override { return controller->getParameterCount(); }
    tresult PLUGIN_API getParameterInfo (int32 paramIndex, Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue valueNormalized, Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* string, Vst::ParamValue& valueNormalized) override;
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue valueNormalized) override;
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue plainValue) override;
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return controller->getParamNormalized (id); }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override;
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override { return controller->setComponentHandler (handler); }
    IPlugView* PLUGIN_API createView (FIDString name) override;

    // IEditController2
    tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override;
    tresult PLUGIN_API openHelp (TBool onlyCheck) override;
    tresult PLUGIN_API openAboutBox (TBool onlyCheck) override;

    // IConnectionPoint
    tresult PLUGIN_API connect (IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect (IConnectionPoint* other) override;
    tresult PLUGIN_API notify (Vst::IMessage* message) override;

    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber midiControllerNumber,
                                                    Vst::ParamID& id) override;

    // IInfoListener
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override;

    // IDependent
    void PLUGIN_API update (FUnknown* changedUnknown, int32 message) override;

private:
    GuardedController (IPtr<FUnknown> inner, IPtr<Vst::IEditController> controller, const TUID classId);
    ~GuardedController() override;

    IPtr<FUnknown> inner;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IEditController2> controller2;
    IPtr<Vst::IConnectionPoint> connection;
    IPtr<Vst::IMidiMapping> midiMapping;
    IPtr<Vst::ChannelContext::IInfoListener> infoListener;
    IPtr<IDependent> dependent;
    int64 frameworkAddress = 0; // as the framework names its controller; 0 when it cannot
    std::atomic<uint32> references { 1 };
};
} // namespace Pellucida::vst3
