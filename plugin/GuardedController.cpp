/*
 * Wraps the framework's edit controller: null arguments, out-of-range indices and non-finite
 * values are refused before a call is passed on. Optional interfaces are offered only when the
 * inner object has them; otherwise their calls answer kResultFalse. Each guard also lists its
 * inner controller in a process-wide table, keyed by the pointer the inner object returns for the
 * guard's class ID. GuardedComponent::notify checks a message's address against this table through
 * frameworkControllerAt. A guard adds its entry in the constructor and removes it in the
 * destructor, both under the table's mutex, so a listed controller is always one that a live guard
 * holds.
 */
#include "plugin/GuardedController.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Pellucida::vst3
{
namespace
{
/** The framework controllers behind the guards of the process, by address. */
struct KnownControllers
{
    // Pairs the address that messages carry with the object to remove by; lookups match the first
    // field, and the destructor matches the second.
    struct Entry
    {
        int64 address;
        FUnknown* controller; // held by its guard while it is listed
    };
    std::mutex mutex;
    std::vector<Entry> entries; // guarded by mutex
};

// There is one table for the whole process, shared by every guard and by the component side's
// lookups.
KnownControllers& knownControllers()
{
    // Never destroyed: a host may release a controller while the process ends.
    static auto* known = new KnownControllers();
    return *known;
}
} // namespace

// The result is null when `inner` offers no IEditController. The guard is handed out through its
// IEditController base, which is also the path queryInterface uses for FUnknown.
IPtr<FUnknown> GuardedController::wrap (FUnknown* inner, const TUID classId)
{
    auto controller = queryInner<Vst::IEditController> (inner);
    if (! controller)
        return {};
    return owned (static_cast<Vst::IEditController*> (new GuardedController (IPtr<FUnknown> (inner), controller, classId)));
}

// Zero is never listed, because the constructor records only a non-null pointer, so it is refused
// before the lock is taken. An address that no live guard recorded finds no entry and yields null,
// and GuardedComponent::notify turns that into kResultFalse.
IPtr<FUnknown> GuardedController::frameworkControllerAt (int64 address)
{
    if (address == 0)
        return {};
    auto& known = knownControllers();
    const std::lock_guard<std::mutex> lock (known.mutex);
    const auto found = std::find_if (known.entries.begin(), known.entries.end(), [&] (const auto& e) { return e.address == address; });
    if (found == known.entries.end())
        return {};
    return IPtr<FUnknown> (found->controller); // a reference of its own, taken while its guard holds it
}

GuardedController::GuardedController (IPtr<FUnknown> innerObject, IPtr<Vst::IEditController> innerController, const TUID classId)
    : GuardedUnitInfo (queryInner<Vst::IUnitInfo> (innerObject)),
      inner (std::move (innerObject)),
      controller (std::move (innerController)),
      controller2 (queryInner<Vst::IEditController2> (inner)),
      connection (queryInner<Vst::IConnectionPoint> (inner)),
      midiMapping (queryInner<Vst::IMidiMapping> (inner)),
      infoListener (queryInner<Vst::ChannelContext::IInfoListener> (inner)),
      dependent (queryInner<IDependent> (inner))
{
    // Asks the inner object for the interface under the class ID it was created as. The pointer it
    // returns is the address recorded, and frameworkControllerAt compares message addresses with
    // it.
    void* named = nullptr;
    // Without that interface nothing is listed, and no message can name this controller to a
    // component.
    if (inner->queryInterface (classId, &named) != kResultOk || named == nullptr)
        return;
    inner->release(); // the same object: the guard holds it through `inner`
    // Stored as an integer so that it compares directly with the int64 attribute of a message.
    frameworkAddress = (int64) reinterpret_cast<intptr_t> (named);
    auto& known = knownControllers();
    const std::lock_guard<std::mutex> lock (known.mutex);
    // The raw pointer is listed without a reference of its own: `inner` keeps the object alive
    // until the destructor removes the entry.
    known.entries.push_back ({ frameworkAddress, inner.get() });
}

// The entry is removed by object, not by address, before `inner` is released after this body. A
// lookup holding the lock therefore either finds the entry while the object is still alive, or
// finds nothing.
GuardedController::~GuardedController()
{
    if (frameworkAddress == 0)
        return;
    auto& known = knownControllers();
    const std::lock_guard<std::mutex> lock (known.mutex);
    known.entries.erase (std::remove_if (known.entries.begin(), known.entries.end(), [this] (const auto& e) { return e.controller == inner.get(); }),
                         known.entries.end());
}

// The guard answers for each interface it wraps, so the host's calls go through its checks.
// FUnknown and IPluginBase are reached through the IEditController base.
tresult PLUGIN_API GuardedController::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    if (offerInterface<FUnknown, Vst::IEditController> (this, wantedIid, object)
        || offerInterface<IPluginBase, Vst::IEditController> (this, wantedIid, object)
        || offerInterface<Vst::IEditController> (this, wantedIid, object)
        || (controller2 && offerInterface<Vst::IEditController2> (this, wantedIid, object))
        || (connection && offerInterface<Vst::IConnectionPoint> (this, wantedIid, object))
        || (midiMapping && offerInterface<Vst::IMidiMapping> (this, wantedIid, object))
        || (offersUnits() && offerInterface<Vst::IUnitInfo> (this, wantedIid, object))
        || (infoListener && offerInterface<Vst::ChannelContext::IInfoListener> (this, wantedIid, object))
        || (dependent && offerInterface<IDependent> (this, wantedIid, object)))
        return kResultOk;
    // What else the framework's controller offers (its own private interfaces, through which its
    // component finds it) is handed out as it is.
    return inner->queryInterface (wantedIid, object);
}

// The count returned is the one this decrement left, so only one of two concurrent releases can
// see zero and delete.
uint32 PLUGIN_API GuardedController::release()
{
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

// A null stream is refused here instead of being handed to the framework.
tresult PLUGIN_API GuardedController::setComponentState (IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    return controller->setComponentState (state);
}

tresult PLUGIN_API GuardedController::setState (IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    return controller->setState (state);
}

tresult PLUGIN_API GuardedController::getState (IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    return controller->getState (state);
}

// Valid indices run from 0 to the inner count minus one. With 10 parameters, both -1 and 10 return
// kInvalidArgument without reaching the framework.
tresult PLUGIN_API GuardedController::getParameterInfo (int32 paramIndex, Vst::ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= controller->getParameterCount())
        return kInvalidArgument;
    return controller->getParameterInfo (paramIndex, info);
}

// The value is checked after conversion to float: 1e300 is a finite double but an infinite float,
// so it returns kResultFalse.
tresult PLUGIN_API GuardedController::getParamStringByValue (Vst::ParamID id, Vst::ParamValue valueNormalized, Vst::String128 string)
{
    if (string == nullptr)
        return kInvalidArgument;
    // The framework hands the value on as a float: no text for what is no number there.
    if (! std::isfinite ((float) valueNormalized))
        return kResultFalse;
    return controller->getParamStringByValue (id, valueNormalized, string);
}

tresult PLUGIN_API GuardedController::getParamValueByString (Vst::ParamID id, Vst::TChar* string, Vst::ParamValue& valueNormalized)
{
    if (string == nullptr)
        return kInvalidArgument;
    // The result goes into a local first, so a failed or non-finite result never reaches the
    // caller's variable.
    Vst::ParamValue value = 0;
    const auto result = controller->getParamValueByString (id, string, value);
    if (result != kResultOk)
        return result;
    // A text such as "nan" reads as no number: refused, the caller's value left as it was.
    if (! std::isfinite (value))
        return kResultFalse;
    valueNormalized = value;
    return kResultOk;
}

Vst::ParamValue PLUGIN_API GuardedController::normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue valueNormalized)
{
    return controller->normalizedParamToPlain (id, valueNormalized);
}

Vst::ParamValue PLUGIN_API GuardedController::plainParamToNormalized (Vst::ParamID id, Vst::ParamValue plainValue)
{
    return controller->plainParamToNormalized (id, plainValue);
}

// Passed on unchecked, like the two conversions above it.
tresult PLUGIN_API GuardedController::setParamNormalized (Vst::ParamID id, Vst::ParamValue value)
{
    return controller->setParamNormalized (id, value);
}

// A null name gets no view instead of being handed to the framework.
IPlugView* PLUGIN_API GuardedController::createView (FIDString name)
{
    if (name == nullptr)
        return nullptr;
    return controller->createView (name);
}

// Each IEditController2 call answers kResultFalse when the inner object does not offer that
// interface.
tresult PLUGIN_API GuardedController::setKnobMode (Vst::KnobMode mode) { return controller2 ? controller2->setKnobMode (mode) : kResultFalse; }
tresult PLUGIN_API GuardedController::openHelp (TBool onlyCheck) { return controller2 ? controller2->openHelp (onlyCheck) : kResultFalse; }
tresult PLUGIN_API GuardedController::openAboutBox (TBool onlyCheck) { return controller2 ? controller2->openAboutBox (onlyCheck) : kResultFalse; }

tresult PLUGIN_API GuardedController::connect (IConnectionPoint* other)
{
    if (other == nullptr)
        return kInvalidArgument;
    return connection ? connection->connect (other) : kResultFalse;
}

// Unlike connect, disconnect passes a null `other` on unchecked.
tresult PLUGIN_API GuardedController::disconnect (IConnectionPoint* other)
{
    return connection ? connection->disconnect (other) : kResultFalse;
}

// A message without an attribute list is refused, so the inner controller never reads attributes
// through null.
tresult PLUGIN_API GuardedController::notify (Vst::IMessage* message)
{
    if (message == nullptr || message->getAttributes() == nullptr)
        return kInvalidArgument;
    return connection ? connection->notify (message) : kResultFalse;
}

// Channels run from 0 to 15, and controller numbers from 0 to kCountCtrlNumber minus 1. Channel
// 16, for example, returns kResultFalse, which is also the answer for no assignment.
tresult PLUGIN_API GuardedController::getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber midiControllerNumber,
                                                                   Vst::ParamID& id)
{
    if (busIndex < 0 || channel < 0 || channel >= 16 || midiControllerNumber < 0 || midiControllerNumber >= Vst::kCountCtrlNumber)
        return kResultFalse;
    return midiMapping ? midiMapping->getMidiControllerAssignment (busIndex, channel, midiControllerNumber, id) : kResultFalse;
}

// A null list is refused; without IInfoListener, the infos are declined with kResultFalse.
tresult PLUGIN_API GuardedController::setChannelContextInfos (Vst::IAttributeList* list)
{
    if (list == nullptr)
        return kInvalidArgument;
    return infoListener ? infoListener->setChannelContextInfos (list) : kResultFalse;
}

// update has no result, so without IDependent the notification is simply dropped.
void PLUGIN_API GuardedController::update (FUnknown* changedUnknown, int32 message)
{
    if (dependent)
        dependent->update (changedUnknown, message);
}
} // namespace Pellucida::vst3
