/*
 * Gives the host one factory per process that forwards to the framework's factory, refusing null
 * pointers and out-of-range class indices itself. get() and release() share factoryMutex, so the
 * shared processFactory pointer is only set, read or cleared under it. The count starts at 1 for
 * the first caller, and later callers add to it. createInstance finds the requested class ID among
 * the framework's classes, has the framework create that object as FUnknown, and wraps it by the
 * class's category. Only then does it ask the wrapped object for the interface the host wanted.
 */
#include "plugin/GuardedFactory.h"

#include "plugin/GuardedComponent.h"
#include "plugin/GuardedController.h"

#include <cstring>
#include <mutex>

namespace Pellucida::vst3
{
namespace
{
std::mutex factoryMutex;
GuardedFactory* processFactory = nullptr; // guarded by factoryMutex
} // namespace

IPluginFactory* GuardedFactory::get()
{
    const std::lock_guard<std::mutex> lock (factoryMutex);
    // A live factory is shared: the caller gets another reference on it rather than a second
    // factory.
    if (processFactory != nullptr)
    {
        processFactory->addRef();
        return processFactory;
    }
    auto* framework = frameworkPluginFactory();
    if (framework == nullptr)
        return nullptr;
    // The new factory starts with one reference, which belongs to this caller, so no addRef is
    // made here.
    processFactory = new GuardedFactory (framework);
    return processFactory;
}

// The false argument makes IPtr adopt the framework's pointer without adding a reference, so the
// reference it came with is given back when this factory is destroyed. factory2 and factory3 are
// tested before every use.
GuardedFactory::GuardedFactory (IPluginFactory* framework)
    : factory (framework, false), factory2 (queryInner<IPluginFactory2> (framework)), factory3 (queryInner<IPluginFactory3> (framework))
{
}

tresult PLUGIN_API GuardedFactory::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    // FUnknown is offered through the IPluginFactory base. The newer factory interfaces are
    // offered only when the framework's factory has them, so a host that queries for
    // IPluginFactory2 or 3 learns whether they are there.
    if (offerInterface<FUnknown, IPluginFactory> (this, wantedIid, object) || offerInterface<IPluginFactory> (this, wantedIid, object)
        || (factory2 && offerInterface<IPluginFactory2> (this, wantedIid, object))
        || (factory3 && offerInterface<IPluginFactory3> (this, wantedIid, object)))
        return kResultOk;
    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API GuardedFactory::release()
{
    const std::lock_guard<std::mutex> lock (factoryMutex);
    const auto left = --references;
    if (left == 0)
    {
        // processFactory is cleared only if it is this object. Deleting it then gives back the
        // framework's factory through the IPtr members.
        if (processFactory == this)
            processFactory = nullptr;
        delete this;
    }
    return left;
}

tresult PLUGIN_API GuardedFactory::getFactoryInfo (PFactoryInfo* info)
{
    if (info == nullptr)
        return kInvalidArgument;
    return factory->getFactoryInfo (info);
}

tresult PLUGIN_API GuardedFactory::getClassInfo (int32 index, PClassInfo* info)
{
    // validIndex asks the framework for its class count on each call. With 2 classes, for example,
    // index 2 or -1 returns kInvalidArgument without reaching the framework.
    if (info == nullptr || ! validIndex (index))
        return kInvalidArgument;
    return factory->getClassInfo (index, info);
}

tresult PLUGIN_API GuardedFactory::getClassInfo2 (int32 index, PClassInfo2* info)
{
    if (! factory2)
        return kNotImplemented;
    if (info == nullptr || ! validIndex (index))
        return kInvalidArgument;
    return factory2->getClassInfo2 (index, info);
}

tresult PLUGIN_API GuardedFactory::getClassInfoUnicode (int32 index, PClassInfoW* info)
{
    if (! factory3)
        return kNotImplemented;
    if (info == nullptr || ! validIndex (index))
        return kInvalidArgument;
    return factory3->getClassInfoUnicode (index, info);
}

tresult PLUGIN_API GuardedFactory::createInstance (FIDString cid, FIDString wantedIid, void** object)
{
    // *object is cleared before the other checks, so every failure after this point leaves the
    // host holding null.
    if (object == nullptr)
        return kInvalidArgument;
    *object = nullptr;
    if (cid == nullptr || wantedIid == nullptr)
        return kInvalidArgument;

    // Which of the framework's classes is asked for decides the guard.
    const char* category = nullptr;
    PClassInfo info {};
    // This is a linear search by the 16-byte class ID that stops at the first match. It leaves
    // info holding that class, whose cid is passed to the controller's wrap below.
    for (int32 i = 0, n = factory->countClasses(); i < n && category == nullptr; ++i)
        if (factory->getClassInfo (i, &info) == kResultOk && std::memcmp (info.cid, cid, sizeof (TUID)) == 0)
            category = info.category;
    if (category == nullptr)
        return kNoInterface;

    void* created = nullptr;
    // The framework object is created as FUnknown whatever the host asked for, so that the guard
    // sees the whole object. owned() takes over the reference it was created with.
    if (factory->createInstance (cid, FUnknown::iid, &created) != kResultOk || created == nullptr)
        return kNoInterface;
    auto framework = owned (static_cast<FUnknown*> (created));

    IPtr<FUnknown> guarded;
    // Audio-effect classes get the component guard and controller classes get the controller
    // guard. Any other category is handed out unwrapped.
    if (std::strcmp (category, kVstAudioEffectClass) == 0)
        guarded = GuardedComponent::wrap (framework);
    else if (std::strcmp (category, kVstComponentControllerClass) == 0)
        guarded = GuardedController::wrap (framework, info.cid);
    else
        guarded = framework;
    // A null result from wrap (an object without the interface its guard needs) becomes
    // kNoInterface for the host.
    if (! guarded)
        return kNoInterface;

    TUID wanted;
    // The interface ID arrives as an FIDString and is copied into a TUID, the type queryInterface
    // takes.
    std::memcpy (wanted, wantedIid, sizeof (TUID));
    // guarded is released when this returns, so on success the host keeps only the reference that
    // queryInterface added.
    return guarded->queryInterface (wanted, object) == kResultOk ? kResultOk : kNoInterface;
}

tresult PLUGIN_API GuardedFactory::setHostContext (FUnknown* context)
{
    return factory3 ? factory3->setHostContext (context) : kNotImplemented;
}
} // namespace Pellucida::vst3

// The VST3 entry point of the plug-in module.
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return Pellucida::vst3::GuardedFactory::get();
}
