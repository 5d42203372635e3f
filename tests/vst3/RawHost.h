#pragma once
// A small VST3 host written directly on the SDK's interfaces (no framework in between), for
// sending the plug-in the calls a careless host, a damaged project or a broken plug-in upstream
// may send, and watching what comes back.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Pellucida::rawhost
{
using namespace Steinberg;

/** The interface `Interface` of `object`, with a reference of its own; null when it has none. */
template <typename Interface>
IPtr<Interface> query (FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &found) != kResultOk || found == nullptr)
        return {};
    return owned (static_cast<Interface*> (found));
}

/** The plug-in module: the bundle's shared object opened, entered and its factory taken. */
class Module
{
public:
    /** Opens `bundle`/Contents/x86_64-linux/<name>.so; `error` says why when it fails. */
    explicit Module (const std::string& bundle);
    ~Module();
    IPluginFactory* factory() const noexcept { return pluginFactory; }
    const std::string& error() const noexcept { return problem; }

    /** The class ID of the factory's class of `category` (kVstAudioEffectClass, ...). */
    bool classId (const char* category, TUID out) const;

    /** Calls the module's GetPluginFactory again: a factory with a reference for the caller. */
    IPluginFactory* entry() const { return getFactory != nullptr ? getFactory() : nullptr; }
    /** Gives back the reference the module took when it was opened (factory() is then null). */
    void releaseFactory();

private:
    void* handle = nullptr;
    IPluginFactory* (*getFactory)() = nullptr;
    IPluginFactory* pluginFactory = nullptr;
    std::string problem;
};

/** The host application the plug-in is given. It makes messages (HostMessage) only when asked
    to: by default the two halves connect directly and need none. */
class HostApplication final : public Vst::IHostApplication
{
public:
    explicit HostApplication (bool messages = false) : makesMessages (messages) {}
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    bool makesMessages;
};

/** A message with integer attributes, as a host makes them for the plug-in's two halves. */
class HostMessage final : public Vst::IMessage, public Vst::IAttributeList
{
public:
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID (FIDString messageId) override { id = messageId != nullptr ? messageId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return this; }

    tresult PLUGIN_API setInt (AttrID key, int64 value) override;
    tresult PLUGIN_API getInt (AttrID key, int64& value) override;
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

private:
    std::string id;
    std::map<std::string, int64> ints;
    std::atomic<uint32> references { 1 };
};

/** The host's end of a connection between the plug-in's two halves, as hosts connect them: it
    hands each message on to the other half, which it hides (the halves cannot reach each other's
    own interfaces through it). */
class ConnectionProxy final : public Vst::IConnectionPoint
{
public:
    explicit ConnectionProxy (Vst::IConnectionPoint* destination) : to (destination) {}
    tresult PLUGIN_API connect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return to != nullptr ? to->notify (message) : kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::IConnectionPoint* to;
};

/** Records the edits the controller reports (a click in the editor ends here). */
class ComponentHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override;
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    /** How many edits of `id` arrived so far. */
    int edits (Vst::ParamID id) const;

private:
    mutable std::mutex mutex;
    std::vector<Vst::ParamID> performed;
};

/** A stream over bytes in memory that hands out at most `readLimit` bytes a read (as a stream
    may), for the plug-in to read a state from or write one into; it can be made to fail as a
    broken stream does. */
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    explicit MemoryStream (std::vector<uint8_t> bytes = {}, int32 readLimit = 1 << 30) : data (std::move (bytes)), limit (readLimit) {}
    const std::vector<uint8_t>& bytes() const noexcept { return data; }

    /** Reads from this position on fail (an error, no bytes); getStreamSize still gives the size. */
    void failReadsFrom (int64 position) { readsFailFrom = position; }
    /** Each write stores at most `perWrite` bytes, and no more than `total` are ever stored (a
        full medium): a write reports kResultOk with the count it stored. */
    void limitWrites (int32 perWrite, int64 total)
    {
        writeLimit = perWrite;
        capacity = total;
    }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;
    tresult PLUGIN_API getStreamSize (int64& size) override;
    tresult PLUGIN_API setStreamSize (int64 size) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; } // lives on the host's stack

private:
    std::vector<uint8_t> data;
    int32 limit;
    int64 position = 0;
    int64 readsFailFrom = -1;
    int32 writeLimit = 1 << 30;
    int64 capacity = -1;
    std::atomic<uint32> references { 1 };
};

/** The parameter changes of one block as a host sends them: one queue per parameter, each with
    its points; the count it claims may be made a lie, and the queues asked for are counted. */
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    /** Adds a queue for `id` with one point at `offset`. */
    void add (Vst::ParamID id, Vst::ParamValue value, int32 offset = 0);
    /** getParameterCount says this instead of the true count (-1: the truth). */
    void claim (int32 count) { claimed = count; }
    /** How many times getParameterData was called. */
    long asked() const noexcept { return dataCalls; }

    int32 PLUGIN_API getParameterCount() override { return claimed >= 0 ? claimed : (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Vst::IParamValueQueue
    {
    public:
        Queue (Vst::ParamID i, Vst::ParamValue v, int32 o) : id (i), value (v), offset (o) {}
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override;
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        Vst::ParamID id;
        Vst::ParamValue value;
        int32 offset;
    };

    std::vector<Queue> queues;
    int32 claimed = -1;
    long dataCalls = 0; // the audio thread's only
};

/** One plug-in instance: its component and controller created, initialised and connected, as a
    host does. */
class Instance
{
public:
    Instance (Module& module, HostApplication& host, ComponentHandler* handler = nullptr);
    ~Instance();
    bool valid() const noexcept { return component && processor && controller; }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;

    /** setupProcessing (32-bit, real time) with this rate and maximum block, then the stereo
        buses active and setActive and setProcessing on; the result of setupProcessing. */
    tresult prepare (double sampleRate, int32 maxBlock, bool activate = true);
    /** The parameter whose title is `title`, or kNoParamId. */
    Vst::ParamID parameter (const std::string& title);
    /** The component's state as the host saves it. */
    std::vector<uint8_t> state();
    /** The value the controller shows for `id` after it is given the component's state, as a
        host's controller is after a state is restored. */
    Vst::ParamValue valueAfterRestore (Vst::ParamID id);

private:
    IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
};

/** Stereo input and output buffers for one block and the ProcessData that points at them. */
struct StereoBlock
{
    explicit StereoBlock (int32 samples);
    StereoBlock (const StereoBlock&) = delete;
    StereoBlock& operator= (const StereoBlock&) = delete;
    /** Fills the input with a sine of this amplitude, continuing `phase`. */
    void sine (float amplitude, double& phase, double step);
    /** Output samples that are not finite numbers. */
    long nonFinite() const;
    /** The RMS of the output. */
    double outputRms() const;

    std::vector<float> inL, inR, outL, outR;
    float* inputs[2];
    float* outputs[2];
    Vst::AudioBusBuffers inBus {}, outBus {};
    Vst::ProcessData data {};
};
} // namespace Pellucida::rawhost
