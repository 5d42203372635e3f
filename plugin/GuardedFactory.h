#pragma once
// The plug-in's VST3 entry point: the factory the host gets from GetPluginFactory, in front of
// the framework wrapper's factory. The component and controller it creates are the framework's,
// each behind its guard (GuardedComponent, GuardedController).
#include "plugin/FrameworkAccess.h"

#include <atomic>

namespace Pellucida::vst3
{
/** IPluginFactory3 in front of the framework's: class indices outside the classes and null
    pointers return an error code; createInstance wraps the framework's objects. */
class GuardedFactory final : public IPluginFactory3
{
public:
    /** The factory of the process: created on the first call, another reference after that
        (while one is held; a factory whose last reference is given back is gone, and the next
        call creates another). */
    static IPluginFactory* get();

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    /** Only a holder of a reference adds one, so the count is above 0 here. */
    uint32 PLUGIN_API addRef() override { return ++references; }
    /** The last reference ends the factory, and with it the framework's, under the lock get()
        holds: get() never hands out a factory whose count has reached 0, nor asks the framework
        for its factory while the old one is being released. */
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
    ~GuardedFactory() = default;

    bool validIndex (int32 index) { return index >= 0 && index < factory->countClasses(); }

    IPtr<IPluginFactory> factory;
    IPtr<IPluginFactory2> factory2;
    IPtr<IPluginFactory3> factory3;
    std::atomic<uint32> references { 1 };
};
} // namespace Pellucida::vst3
