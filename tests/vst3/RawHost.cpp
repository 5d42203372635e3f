/*
 * A small VST3 test host that loads a plugin bundle's Linux shared object, gets its factory, and
 * builds a component and controller pair from it. Module owns the library handle and factory, and
 * Instance uses that factory to create, initialize, cross-connect and tear down the two objects.
 * Host-side objects (HostApplication, HostMessage, ComponentHandler, MemoryStream,
 * ParameterChanges) answer the plugin's calls and record what it did so tests can check it.
 * StereoBlock owns the audio buffers and the ProcessData that points into them, and prepare must
 * run before such a block is processed.
 */
#include "tests/vst3/RawHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Pellucida::rawhost
{
Module::Module (const std::string& bundle)
{
    // Worked example: "/x/Foo.vst3/" loses its trailing slash, keeps "Foo.vst3" after the last
    // slash, then drops ".vst3" to give "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". With no slash
    // at all, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    auto name = bundle;
    while (! name.empty() && name.back() == '/')
        name.pop_back();
    name = name.substr (name.find_last_of ('/') + 1);
    if (const auto dot = name.rfind (".vst3"); dot != std::string::npos)
        name.erase (dot);
    const auto path = bundle + "/Contents/x86_64-linux/" + name + ".so";
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than on a
    // later call. RTLD_LOCAL keeps the plugin's symbols out of the global namespace.
    handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        problem = std::string ("cannot open ") + path + ": " + ::dlerror();
        return;
    }
    using Entry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry> (::dlsym (handle, "ModuleEntry"));
    getFactory = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory"));
    // Because the test short-circuits, ModuleEntry is only called once both symbols are found, and
    // a false return from it counts as failure.
    if (entry == nullptr || getFactory == nullptr || ! entry (handle))
    {
        problem = "no ModuleEntry or GetPluginFactory, or ModuleEntry failed";
        return;
    }
    pluginFactory = getFactory();
    if (pluginFactory == nullptr)
        problem = "GetPluginFactory gave no factory";
}

Module::~Module()
{
    if (pluginFactory != nullptr)
        pluginFactory->release();
    // The factory is released before ModuleExit runs, so the library's exit hook sees no live
    // factory reference from this host.
    if (handle != nullptr)
        if (auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
            exit();
    // The module stays loaded: its static objects end with the process.
}

void Module::releaseFactory()
{
    if (pluginFactory != nullptr)
        pluginFactory->release();
    // Nulling the pointer stops the destructor from releasing the factory a second time.
    pluginFactory = nullptr;
}

// Returns the first class whose category matches exactly. pluginFactory is dereferenced without a
// check, so callers must confirm factory() first, as Instance does.
bool Module::classId (const char* category, TUID out) const
{
    for (int32 i = 0, n = pluginFactory->countClasses(); i < n; ++i)
    {
        PClassInfo info {};
        if (pluginFactory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
        {
            std::memcpy (out, info.cid, sizeof (TUID));
            return true;
        }
    }
    return false;
}

tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const char* text = "Pellucida raw test host";
    // The bound is <= so the terminating zero is copied too. Widening each char to TChar is only
    // correct for ASCII text.
    for (size_t i = 0; i <= std::strlen (text); ++i)
        name[i] = (Vst::TChar) text[i];
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID cid, TUID iid, void** obj)
{
    *obj = nullptr;
    // Only IMessage objects are made, and only when makesMessages is set; any other request
    // returns kResultFalse with obj left null.
    if (! makesMessages || ! FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) || ! FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
        return kResultFalse;
    *obj = static_cast<Vst::IMessage*> (new HostMessage());
    return kResultOk;
}

tresult PLUGIN_API HostMessage::setInt (AttrID key, int64 value)
{
    if (key == nullptr)
        return kInvalidArgument;
    // Setting a key that already exists overwrites its earlier value.
    ints[key] = value;
    return kResultOk;
}

tresult PLUGIN_API HostMessage::getInt (AttrID key, int64& value)
{
    // A null key is treated the same as a key that was never set.
    const auto found = key != nullptr ? ints.find (key) : ints.end();
    if (found == ints.end())
        return kResultFalse;
    value = found->second;
    return kResultOk;
}

tresult PLUGIN_API HostMessage::queryInterface (const TUID iid, void** obj)
{
    // FUnknown and IMessage both resolve to the IMessage base, and IAttributeList resolves to its
    // own base. A successful query adds a reference, as COM requires.
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
        *obj = static_cast<Vst::IMessage*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IAttributeList::iid))
        *obj = static_cast<Vst::IAttributeList*> (this);
    else
    {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API HostMessage::release()
{
    // The count is kept in a local because the members are gone after delete this.
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API ConnectionProxy::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IConnectionPoint::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API HostApplication::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ComponentHandler::performEdit (Vst::ParamID id, Vst::ParamValue)
{
    // Only the id is recorded and the value is dropped. The mutex guards performed, which edits()
    // reads under the same lock.
    const std::lock_guard<std::mutex> lock (mutex);
    performed.push_back (id);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

int ComponentHandler::edits (Vst::ParamID id) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) std::count (performed.begin(), performed.end(), id);
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // The readable end is readsFailFrom clamped to the data size when it is set (>= 0), and the
    // data size otherwise. Example: 100 bytes, readsFailFrom 40, position 30, numBytes 20, limit
    // 16 gives end 40 and n = min(20, 16, 10) = 10, leaving position at 40.
    const auto end = readsFailFrom >= 0 ? std::min<int64> (readsFailFrom, (int64) data.size()) : (int64) data.size();
    const auto n = (int32) std::max<int64> (0, std::min<int64> ({ numBytes, limit, end - position }));
    if (n > 0)
        std::memcpy (buffer, data.data() + position, (size_t) n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = n;
    // After that, a read at position 40 gives n = 0 and returns kResultFalse. Without
    // readsFailFrom, reading at the end returns kResultOk with zero bytes.
    return n == 0 && readsFailFrom >= 0 && position >= readsFailFrom ? kResultFalse : kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;
    // writeLimit caps each call, and capacity (when >= 0) caps the total size. Example: capacity
    // 10, position 8, numBytes 5 writes 2. A short write still returns kResultOk.
    numBytes = std::min (numBytes, writeLimit);
    if (capacity >= 0)
        numBytes = (int32) std::max<int64> (0, std::min<int64> (numBytes, capacity - position));
    // Writing past the end grows the buffer, while writing after a backward seek overwrites bytes
    // in place.
    if ((size_t) position + (size_t) numBytes > data.size())
        data.resize ((size_t) position + (size_t) numBytes);
    std::memcpy (data.data() + position, buffer, (size_t) numBytes);
    position += numBytes;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    // Any mode other than Set or Cur is measured from the end. The target must lie within [0,
    // size], so seeking beyond the data is refused.
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();
    if (base + pos < 0 || base + pos > (int64) data.size())
        return kResultFalse;
    position = base + pos;
    if (result != nullptr)
        *result = position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    *pos = position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = (int64) data.size();
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
{
    // position is not adjusted, so after shrinking it may point past the new size.
    data.resize ((size_t) size);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IBStream::iid))
    {
        *obj = static_cast<IBStream*> (this);
        addRef();
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
    {
        *obj = static_cast<ISizeableStream*> (this);
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Instance::Instance (Module& module, HostApplication& host, ComponentHandler* handler)
{
    auto* factory = module.factory();
    TUID componentId, controllerId;
    // Each failed step returns early, leaving the later members unset. Both class ids must be
    // found before anything is created.
    if (factory == nullptr || ! module.classId (kVstAudioEffectClass, componentId) || ! module.classId (kVstComponentControllerClass, controllerId))
        return;
    void* made = nullptr;
    if (factory->createInstance (componentId, Vst::IComponent::iid, &made) != kResultOk || made == nullptr)
        return;
    component = owned (static_cast<Vst::IComponent*> (made));
    if (component->initialize (&host) != kResultOk)
        return;
    processor = query<Vst::IAudioProcessor> (component);
    made = nullptr;
    if (factory->createInstance (controllerId, Vst::IEditController::iid, &made) != kResultOk || made == nullptr)
        return;
    controller = owned (static_cast<Vst::IEditController*> (made));
    // The controller's initialize result is not checked, unlike the component's.
    controller->initialize (&host);
    if (handler != nullptr)
        controller->setComponentHandler (handler);
    componentConnection = query<Vst::IConnectionPoint> (component);
    controllerConnection = query<Vst::IConnectionPoint> (controller);
    if (componentConnection && controllerConnection)
    {
        // Each side is connected to the other, so messages can flow in both directions.
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }
    MemoryStream saved;
    component->getState (&saved);
    // getState leaves the position at the end of what it wrote, so the stream is rewound before
    // the controller reads it.
    saved.seek (0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState (&saved);
}

Instance::~Instance()
{
    // Teardown runs in reverse: disconnect, detach the handler, terminate the controller, then
    // deactivate and terminate the component.
    if (componentConnection && controllerConnection)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }
    if (controller)
    {
        controller->setComponentHandler (nullptr);
        controller->terminate();
    }
    if (component)
    {
        component->setActive (false);
        component->terminate();
    }
}

// Requires processor, which exists only if construction got past component initialization. Only
// setupProcessing's result is returned; the bus and activation calls' results are ignored. When
// activating, setActive precedes setProcessing.
tresult Instance::prepare (double sampleRate, int32 maxBlock, bool activate)
{
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (&stereo, 1, &stereo, 1);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
    const auto result = processor->setupProcessing (setup);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    if (activate)
    {
        component->setActive (true);
        processor->setProcessing (true);
    }
    return result;
}

Vst::ParamID Instance::parameter (const std::string& title)
{
    for (int32 i = 0, n = controller->getParameterCount(); i < n; ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;
        std::string text;
        // Each UTF-16 unit is narrowed to char, so only ASCII titles compare as expected.
        for (auto* c = info.title; *c != 0; ++c)
            text += (char) *c;
        if (text == title)
            return info.id;
    }
    return Vst::kNoParamId;
}

std::vector<uint8_t> Instance::state()
{
    MemoryStream saved;
    component->getState (&saved);
    return saved.bytes();
}

// Round-trips the component's current state through setComponentState, then reports the
// controller's normalized value for id.
Vst::ParamValue Instance::valueAfterRestore (Vst::ParamID id)
{
    MemoryStream now (state());
    controller->setComponentState (&now);
    return controller->getParamNormalized (id);
}

void ParameterChanges::add (Vst::ParamID id, Vst::ParamValue value, int32 offset) { queues.emplace_back (id, value, offset); }

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    // dataCalls counts every call, including calls with an out-of-range index, which return
    // nullptr.
    ++dataCalls;
    return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
}

tresult PLUGIN_API ParameterChanges::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IParameterChanges::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue)
{
    // Each queue holds a single point, so only index 0 succeeds.
    if (index != 0)
        return kResultFalse;
    sampleOffset = offset;
    pointValue = value;
    return kResultOk;
}

tresult PLUGIN_API ParameterChanges::Queue::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IParamValueQueue::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

StereoBlock::StereoBlock (int32 samples)
    : inL ((size_t) std::max (samples, 0)), inR (inL.size()), outL (inL.size()), outR (inL.size()),
      inputs { inL.data(), inR.data() }, outputs { outL.data(), outR.data() }
{
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outputs;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
}

void StereoBlock::sine (float amplitude, double& phase, double step)
{
    // Both channels get the same sample. phase advances by step per sample and carries over to the
    // next call through the reference; for example, step = 2π·440/48000 gives 440 Hz at 48 kHz.
    for (size_t i = 0; i < inL.size(); ++i, phase += step)
        inL[i] = inR[i] = amplitude * (float) std::sin (phase);
}

long StereoBlock::nonFinite() const
{
    long n = 0;
    // Each frame adds 0, 1 or 2, one for each channel whose sample is NaN or infinite.
    for (size_t i = 0; i < outL.size(); ++i)
        n += ! std::isfinite (outL[i]) + ! std::isfinite (outR[i]);
    return n;
}

double StereoBlock::outputRms() const
{
    double sum = 0;
    for (size_t i = 0; i < outL.size(); ++i)
        sum += (double) outL[i] * outL[i] + (double) outR[i] * outR[i];
    // Both channels are pooled as 2N samples. Example: a constant 0.5 on both gives sum 0.5N,
    // which divided by 2N is 0.25, and its square root is 0.5. Empty buffers give 0.
    return outL.empty() ? 0.0 : std::sqrt (sum / (2.0 * (double) outL.size()));
}
} // namespace Pellucida::rawhost
