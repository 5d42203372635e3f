#pragma once
// The plug-in's VST3 entry point: the factory the host gets from GetPluginFactory, in front of
// the framework wrapper's factory. The component and controller it creates are the framework's,
// each behind its guard (GuardedComponent, GuardedController).
#include "plugin/Vst3Interfaces.h"

#include <atomic>

namespace Pellucida
{
/** The framework wrapper's own factory (its entry point, renamed by the build's patch of the
    wrapper so that this guard's GetPluginFactory is the one exported). */
Steinberg::IPluginFactory* frameworkPluginFactory();
} // namespace Pellucida

namespace Pellucida::vst3
{
/** IPluginFactory3 in front of the framework's: class indices outside the classes and null
    pointers return an error code; createInstance wraps the framework's objects. */
class GuardedFactory final : public IPluginFactory3
{
public:
    /** The factory of the process: created on the first call, another reference after that. */
    static IPluginFactory* get();

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override;
    int32 PLUGIN_API countClasses() override { return factory->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override;
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override;
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override;
    tresult PLUGIN_API createInstance (FIDString cid, FIDString wantedIid, void** object) override;
    tresult PLUGIN_API setHostContext (FUnknown* context) override;

private:
    explicit GuardedFactory (IPluginFactory* framework);
    ~GuardedFactory();

    bool validIndex (int32 index) { return index >= 0 && index < factory->countClasses(); }

    IPtr<IPluginFactory> factory;
    IPtr<IPluginFactory2> factory2;
    IPtr<IPluginFactory3> factory3;
    std::atomic<uint32> references { 1 };
};
} // namespace Pellucida::vst3
