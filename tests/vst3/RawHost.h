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
#include <mutex>
#include <string>
#include <vector>

namespace Pellucida::rawhost
{
using namespace Steinberg;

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

private:
    void* handle = nullptr;
    IPluginFactory* pluginFactory = nullptr;
    std::string problem;
};

/** The host application the plug-in is given (it makes no messages: the two halves connect
    directly). */
class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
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
    may), for the plug-in to read a state from or write one into. */
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    explicit MemoryStream (std::vector<uint8_t> bytes = {}, int32 readLimit = 1 << 30) : data (std::move (bytes)), limit (readLimit) {}
    const std::vector<uint8_t>& bytes() const noexcept { return data; }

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
    std::atomic<uint32> references { 1 };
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
