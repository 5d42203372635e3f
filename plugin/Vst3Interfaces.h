#pragma once
// The VST3 interfaces the guard in front of the framework's VST3 wrapper implements, from the SDK
// bundled with the framework: declarations only (the wrapper compiles the SDK's definitions, the
// interface IDs among them, into the plug-in). The SDK's own headers are not ours to warn about.
#pragma GCC system_header

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iupdatehandler.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

namespace Pellucida::vst3
{
using namespace Steinberg;

/** Offers `self` as interface `Interface` (reached through `Via` where the interface is inherited
    more than once) when `wantedIid` names it: adds a reference and stores the pointer. */
template <typename Interface, typename Via = Interface, typename Self>
bool offerInterface (Self* self, const TUID wantedIid, void** object)
{
    if (! FUnknownPrivate::iidEqual (wantedIid, Interface::iid))
        return false;
    *object = static_cast<Interface*> (static_cast<Via*> (self));
    self->addRef();
    return true;
}

/** The interface `Interface` of `object`, with a reference of its own; null when it has none. */
template <typename Interface>
IPtr<Interface> queryInner (FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &found) != kResultOk || found == nullptr)
        return {};
    return owned (static_cast<Interface*> (found));
}
} // namespace Pellucida::vst3
