// pellucida-vst3-probe BUNDLE CASE [ARGUMENT [rotations]]: loads the bundle through the small raw host and
// sends it one case of host calls (see the table in main). Exit status 0 when the case ran to its
// end (what it saw is in its output), 2 for a usage error, 1 when the plug-in could not be made.
#include "tests/vst3/ProbeCases.h"

#include "tools/common/StandardOutput.h"

#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/base/iupdatehandler.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace Pellucida::rawhost
{
std::string resultName (tresult result)
{
    switch (result)
    {
        case kResultOk: return "ok";
        case kResultFalse: return "false";
        case kInvalidArgument: return "invalid-argument";
        case kNotImplemented: return "not-implemented";
        case kInternalError: return "internal-error";
        case kNotInitialized: return "not-initialized";
        case kOutOfMemory: return "out-of-memory";
        case kNoInterface: return "no-interface";
        default: return "result-" + std::to_string (result);
    }
}

void report (const std::string& key, const std::string& value)
{
    std::printf ("%s %s\n", key.c_str(), value.c_str());
    std::fflush (stdout);
}

void report (const std::string& key, tresult result) { report (key, resultName (result)); }

namespace
{
constexpr double rate = 48000.0;
constexpr double step = 2.0 * 3.14159265358979 * 440.0 / rate;

/** Processes `count` blocks of `samples` of a sine; returns the non-finite output samples and
    stores the last result. */
long play (Instance& instance, int32 samples, int count, double& phase, tresult& result, double* rms = nullptr)
{
    StereoBlock block (samples);
    long nonFinite = 0;
    for (int i = 0; i < count; ++i)
    {
        block.sine (0.5f, phase, step);
        result = instance.processor->process (block.data);
        nonFinite += block.nonFinite();
    }
    if (rms != nullptr)
        *rms = block.outputRms();
    return nonFinite;
}

std::vector<Vst::TChar> text16 (const char* text)
{
    std::vector<Vst::TChar> out;
    for (; *text != 0; ++text)
        out.push_back ((Vst::TChar) *text);
    out.push_back (0);
    return out;
}

const char* const valueParameters[] = { "Reduction", "Input Trim", "Output Trim", "Mix" };

int longBlocks (Instance& instance)
{
    report ("setup", instance.prepare (rate, 256));
    double phase = 0;
    tresult result = kResultOk;
    long nonFinite = play (instance, 256, 50, phase, result);
    for (const int32 samples : { 1024, 4096, 65536 })
    {
        double rms = 0;
        nonFinite += play (instance, samples, 3, phase, result, &rms);
        report ("result-" + std::to_string (samples), result);
        char text[32];
        std::snprintf (text, sizeof (text), "%.4f", rms);
        report ("rms-" + std::to_string (samples), text);
        nonFinite += play (instance, 256, 20, phase, result);
    }
    report ("nonfinite", std::to_string (nonFinite));
    return 0;
}

int unpreparedLongBlock (Instance& instance)
{
    double phase = 0, rms = 0;
    tresult result = kResultOk;
    const auto nonFinite = play (instance, 4096, 2, phase, result, &rms);
    report ("result", result);
    report ("nonfinite", std::to_string (nonFinite));
    report ("silent", rms == 0.0 ? "yes" : "no");
    // Then set up as a host should: blocks are processed.
    instance.prepare (rate, 4096);
    play (instance, 4096, 20, phase, result, &rms);
    report ("result-after-setup", result);
    return 0;
}

/** One malformed block, then normal ones: the host goes on. */
int badBlock (Instance& instance, const std::function<void (StereoBlock&)>& spoil)
{
    instance.prepare (rate, 256);
    double phase = 0;
    tresult result = kResultOk;
    long nonFinite = play (instance, 256, 10, phase, result);
    StereoBlock bad (256);
    bad.sine (0.5f, phase, step);
    spoil (bad);
    report ("result", instance.processor->process (bad.data));
    nonFinite += play (instance, 256, 10, phase, result);
    report ("result-after", result);
    report ("nonfinite", std::to_string (nonFinite));
    return 0;
}

int indices (Module& module, Instance& instance)
{
    Vst::ParameterInfo info {};
    const auto count = instance.controller->getParameterCount();
    report ("parameters", std::to_string (count));
    report ("parameter-info-minus-one", instance.controller->getParameterInfo (-1, info));
    report ("parameter-info-count", instance.controller->getParameterInfo (count, info));
    report ("parameter-info-last", instance.controller->getParameterInfo (count - 1, info));
    PClassInfo classInfo {};
    const auto classes = module.factory()->countClasses();
    report ("class-info-minus-one", module.factory()->getClassInfo (-1, &classInfo));
    report ("class-info-count", module.factory()->getClassInfo (classes, &classInfo));
    Vst::BusInfo bus {};
    report ("bus-info-count", instance.component->getBusInfo (Vst::kAudio, Vst::kInput, 1, bus));
    Vst::SpeakerArrangement arrangement = 0;
    report ("bus-arrangement-minus-one", instance.processor->getBusArrangement (Vst::kOutput, -1, arrangement));
    return 0;
}

/** Reconfigures on this thread while another processes as fast as it can. */
int reconfigure (Instance& instance, int cycles)
{
    instance.prepare (rate, 256);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        StereoBlock block (256);
        double phase = 0;
        while (! stop.load())
        {
            block.sine (0.5f, phase, step);
            instance.processor->process (block.data);
            nonFinite += block.nonFinite();
            ++blocks;
        }
    });
    // The audio thread runs before the first reconfiguration (on a busy machine it may start late).
    while (blocks.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < cycles; ++i)
    {
        instance.processor->setProcessing (false);
        instance.component->setActive (false);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, i % 2 == 0 ? 4096 : 256, i % 3 == 0 ? 44100.0 : 48000.0 };
        instance.processor->setupProcessing (setup);
        instance.component->setActive (true);
        instance.processor->setProcessing (true);
    }
    stop = true;
    audio.join();
    report ("cycles", std::to_string (cycles));
    report ("blocks", blocks > 0 ? "some" : "none");
    report ("nonfinite", std::to_string (nonFinite.load()));
    return 0;
}

int stateTrailer (Instance& instance)
{
    const auto before = instance.state();
    // A 67-byte state: the start of a saved state whose length field and framework trailer both
    // claim more than is there (the trailer's size wraps the wrapper's arithmetic past the end).
    std::string start = std::string ("VC2!\x00\x10\x00\x00", 8) + "<?xml version=\"1.0\"?><PARAMETERS ";
    start.resize (67 - 8 - 15, ' ');
    std::vector<uint8_t> state (start.begin(), start.end());
    const uint64_t claimed = 0xFFFFFFFFFFFFF0F0ull; // no zero byte: nothing ends the text early
    for (int i = 0; i < 8; ++i)
        state.push_back ((uint8_t) (claimed >> (8 * i)));
    const char* marker = "JUCEPrivateData";
    state.insert (state.end(), marker, marker + 15);
    report ("size", std::to_string (state.size()));
    MemoryStream stream (state);
    report ("result", instance.component->setState (&stream));
    report ("state-unchanged", instance.state() == before ? "yes" : "no");
    return 0;
}

/** The state of `source` with its Reduction at `value`. */
std::vector<uint8_t> stateWithReduction (Instance& source, Vst::ParamValue value)
{
    source.controller->setParamNormalized (source.parameter ("Reduction"), value);
    return source.state();
}

int stateShortReads (Module& module, HostApplication& host, Instance& source)
{
    const auto reduction = source.parameter ("Reduction");
    const auto saved = stateWithReduction (source, 0.25);
    report ("saved-bytes", std::to_string (saved.size()));
    for (const int32 limit : { 1, 100 })
    {
        Instance target (module, host);
        MemoryStream stream (saved, limit);
        report ("result-" + std::to_string (limit), target.component->setState (&stream));
        char text[32];
        std::snprintf (text, sizeof (text), "%.3f", target.valueAfterRestore (reduction));
        report ("reduction-" + std::to_string (limit), text);
    }
    return 0;
}

/** States the processor takes and states it refuses, read from streams that end and streams that
    fail: setState says kResultOk exactly when the state was taken, and a refused state leaves
    the instance as it was. */
int stateRefused (Module& module, HostApplication& host, Instance& source)
{
    const auto reduction = source.parameter ("Reduction");
    const std::vector<uint8_t> saved[2] = { stateWithReduction (source, 0.25), stateWithReduction (source, 0.75) };
    report ("saved-bytes", std::to_string (saved[0].size()));
    Instance target (module, host);

    // A stream that fails after 90 % of the state, and one that fails before its last byte (the
    // processor's own part is whole then): neither is a state restored.
    for (const auto& [name, failAt] : { std::pair<std::string, size_t> { "failing-at-90-percent", saved[0].size() * 9 / 10 },
                                        std::pair<std::string, size_t> { "failing-at-last-byte", saved[0].size() - 1 } })
    {
        const auto before = target.state();
        MemoryStream stream (saved[0]);
        stream.failReadsFrom ((int64) failAt);
        report (name, target.component->setState (&stream));
        report (name + "-unchanged", target.state() == before ? "yes" : "no");
    }

    // The saved state cut short at many places, and random bytes (half of them behind the state's
    // magic and a length), each from a stream that ends where the bytes do. Taken: the target
    // holds the Reduction of the state it was given (always the other value than it held).
    long lies = 0, taken = 0, refused = 0;
    auto offer = [&] (const std::vector<uint8_t>& bytes, Vst::ParamValue value) {
        const auto before = target.state();
        MemoryStream stream (bytes);
        const auto result = target.component->setState (&stream);
        const auto now = target.state();
        const bool tookIt = now != before && std::abs (target.valueAfterRestore (reduction) - value) < 1e-6;
        if (result == kResultOk)
            ++taken;
        else
            ++refused;
        if ((result == kResultOk) != tookIt || (result != kResultOk && now != before))
            ++lies;
    };
    for (size_t cut = 1; cut < saved[0].size(); cut += 7)
    {
        const auto which = std::abs (target.valueAfterRestore (reduction) - 0.25) < 1e-6 ? 1 : 0;
        offer ({ saved[which].begin(), saved[which].begin() + (long) cut }, which == 0 ? 0.25 : 0.75);
    }
    std::mt19937 random (53);
    for (int i = 0; i < 100; ++i)
    {
        std::vector<uint8_t> bytes (std::uniform_int_distribution<size_t> (1, 1000) (random));
        for (auto& b : bytes)
            b = (uint8_t) random();
        if (i % 2 == 0 && bytes.size() >= 8)
        {
            std::memcpy (bytes.data(), "VC2!", 4);
            const auto length = (uint32_t) (bytes.size() - 8);
            std::memcpy (bytes.data() + 4, &length, 4);
        }
        offer (bytes, -1.0);
    }
    report ("lies", std::to_string (lies));
    report ("taken", taken > 0 ? "some" : "none");
    report ("refused", refused > 0 ? "some" : "none");
    return 0;
}

/** getState into streams that store a few bytes a write, and into full ones; then what a full
    stream kept, restored into another instance. */
int stateShortWrites (Module& module, HostApplication& host, Instance& source)
{
    const auto saved = stateWithReduction (source, 0.25);
    report ("saved-bytes", std::to_string (saved.size()));
    for (const int32 perWrite : { 7, 100 })
    {
        MemoryStream stream;
        stream.limitWrites (perWrite, -1);
        report ("few-a-write-" + std::to_string (perWrite), source.component->getState (&stream));
        report ("few-a-write-" + std::to_string (perWrite) + "-whole", stream.bytes() == saved ? "yes" : "no");
    }
    for (const int64 room : { 0, 7, 100 })
    {
        MemoryStream stream;
        stream.limitWrites (1 << 30, room);
        report ("full-after-" + std::to_string (room), source.component->getState (&stream));
    }
    // End to end: a save that kept 100 bytes, restored into a new instance.
    MemoryStream partial;
    partial.limitWrites (1 << 30, 100);
    report ("save-100", source.component->getState (&partial));
    Instance target (module, host);
    const auto before = target.state();
    MemoryStream restore (partial.bytes());
    report ("restore-100", target.component->setState (&restore));
    report ("restore-100-unchanged", target.state() == before ? "yes" : "no");
    return 0;
}

/** Blocks until one comes out sounding (the processor passes its signal); whether one did. */
bool playUntilSounding (Instance& instance, StereoBlock& block, double& phase)
{
    for (int i = 0; i < 4000; ++i)
    {
        block.sine (0.5f, phase, step);
        instance.processor->process (block.data);
        if (block.outputRms() > 0.0)
            return true;
    }
    return false;
}

/** A host that calls setProcessing (true) from its UI thread while audio runs: the block that
    meets it carries a Mix change; a second later (blocks without changes in between) the
    processor holds that value. */
int automationMeetsReconfiguration (Instance& instance)
{
    instance.prepare (rate, 256);
    const auto mix = instance.parameter ("Mix");
    StereoBlock block (256);
    double phase = 0;
    report ("sounding", playUntilSounding (instance, block, phase) ? "yes" : "no");

    std::atomic<bool> stop { false };
    std::thread ui ([&] {
        while (! stop.load())
            instance.processor->setProcessing (true);
    });
    // Each block changes Mix to the value the one before did not, until a block is not processed
    // (silence for a sine): its change is the last one the host sent.
    const Vst::ParamValue values[2] = { 0.17, 0.83 };
    Vst::ParamValue sent = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    for (int i = 0; sent < 0 && std::chrono::steady_clock::now() < until; ++i)
    {
        ParameterChanges changes;
        changes.add (mix, values[i % 2]);
        block.sine (0.5f, phase, step);
        block.data.inputParameterChanges = &changes;
        instance.processor->process (block.data);
        block.data.inputParameterChanges = nullptr;
        if (block.outputRms() == 0.0)
            sent = values[i % 2];
    }
    stop = true;
    ui.join();
    report ("met", sent >= 0 ? "yes" : "no");
    const auto second = (int) (rate / 256);
    for (int i = 0; i < second; ++i)
    {
        block.sine (0.5f, phase, step);
        instance.processor->process (block.data);
    }
    report ("mix-holds", std::abs (instance.valueAfterRestore (mix) - sent) < 1e-6 ? "the-block's-change" : "an-older-value");
    return 0;
}

/** A change list that claims INT32_MAX queues (it holds one, a Mix change). */
int hugeChangeCount (Instance& instance)
{
    instance.prepare (rate, 256);
    const auto mix = instance.parameter ("Mix");
    StereoBlock block (256);
    double phase = 0;
    block.sine (0.5f, phase, step);
    ParameterChanges changes;
    changes.add (mix, 0.17);
    changes.claim (std::numeric_limits<int32>::max());
    block.data.inputParameterChanges = &changes;
    report ("result", instance.processor->process (block.data));
    block.data.inputParameterChanges = nullptr;
    report ("queues-asked-within-parameters", changes.asked() <= instance.controller->getParameterCount() ? "yes" : "no");
    report ("mix-applied", std::abs (instance.valueAfterRestore (mix) - 0.17) < 1e-6 ? "yes" : "no");
    return 0;
}

std::string title (const char* name)
{
    std::string key (name);
    for (auto& c : key)
        c = c == ' ' ? '-' : (char) std::tolower (c);
    return key;
}

int nanText (Instance& instance)
{
    for (const auto* name : valueParameters)
    {
        auto text = text16 ("nan");
        Vst::ParamValue value = 0.5;
        const auto result = instance.controller->getParamValueByString (instance.parameter (name), text.data(), value);
        report (title (name), result);
        report (title (name) + "-value", std::isfinite (value) ? "finite" : "nan");
    }
    // A number still reads.
    auto text = text16 ("50");
    Vst::ParamValue value = 0;
    report ("reduction-50", instance.controller->getParamValueByString (instance.parameter ("Reduction"), text.data(), value));
    return 0;
}

int nanValue (Instance& instance)
{
    for (const auto* name : valueParameters)
    {
        Vst::String128 text {};
        const auto result = instance.controller->getParamStringByValue (instance.parameter (name), std::numeric_limits<double>::quiet_NaN(), text);
        std::string shown;
        for (auto* c = text; *c != 0; ++c)
            shown += (char) *c;
        report (title (name), result);
        report (title (name) + "-text", shown.empty() ? "(none)" : shown);
    }
    return 0;
}

int busArrangements (Instance& instance)
{
    Vst::SpeakerArrangement four[4] = { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
    report ("four-by-four", instance.processor->setBusArrangements (four, 4, four, 4));
    report ("negative", instance.processor->setBusArrangements (four, -1, four, 1));
    report ("null", instance.processor->setBusArrangements (nullptr, 1, four, 1));
    Vst::SpeakerArrangement arrangement = 0;
    instance.processor->getBusArrangement (Vst::kOutput, 0, arrangement);
    report ("output-still-stereo", arrangement == Vst::SpeakerArr::kStereo ? "yes" : "no");
    double phase = 0;
    tresult result = kResultOk;
    instance.prepare (rate, 256);
    report ("nonfinite", std::to_string (play (instance, 256, 20, phase, result)));
    report ("result-after", result);
    return 0;
}

template <typename Interface>
std::string offered (FUnknown* object)
{
    void* found = nullptr;
    if (object->queryInterface (Interface::iid, &found) != kResultOk || found == nullptr)
        return "missing";
    static_cast<FUnknown*> (found)->release();
    return "offered";
}

int interfaces (Instance& instance)
{
    FUnknown* component = instance.component;
    FUnknown* controller = instance.controller;
    report ("component-IComponent", offered<Vst::IComponent> (component));
    report ("component-IAudioProcessor", offered<Vst::IAudioProcessor> (component));
    report ("component-IPluginBase", offered<IPluginBase> (component));
    report ("component-IUnitInfo", offered<Vst::IUnitInfo> (component));
    report ("component-IConnectionPoint", offered<Vst::IConnectionPoint> (component));
    report ("component-IProcessContextRequirements", offered<Vst::IProcessContextRequirements> (component));
    report ("controller-IEditController", offered<Vst::IEditController> (controller));
    report ("controller-IEditController2", offered<Vst::IEditController2> (controller));
    report ("controller-IPluginBase", offered<IPluginBase> (controller));
    report ("controller-IConnectionPoint", offered<Vst::IConnectionPoint> (controller));
    report ("controller-IMidiMapping", offered<Vst::IMidiMapping> (controller));
    report ("controller-IUnitInfo", offered<Vst::IUnitInfo> (controller));
    report ("controller-IInfoListener", offered<Vst::ChannelContext::IInfoListener> (controller));
    report ("controller-IDependent", offered<IDependent> (controller));
    // Every way to the audio processor leads through the checks: reached from the unit
    // interface, a negative block size is refused.
    void* units = nullptr;
    component->queryInterface (Vst::IUnitInfo::iid, &units);
    void* audio = nullptr;
    if (units != nullptr)
    {
        static_cast<FUnknown*> (units)->queryInterface (Vst::IAudioProcessor::iid, &audio);
        static_cast<FUnknown*> (units)->release();
    }
    if (audio != nullptr)
    {
        instance.prepare (rate, 256);
        StereoBlock block (256);
        block.data.numSamples = -1;
        report ("negative-through-units", static_cast<Vst::IAudioProcessor*> (audio)->process (block.data));
        static_cast<FUnknown*> (audio)->release();
    }
    return 0;
}
/** Four threads each take the module's factory, ask it for a class and give it back, over and
    over, with no other reference held: the factory ends and starts again under them. */
int factoryRace (Module& module, int milliseconds)
{
    module.releaseFactory();
    std::atomic<long> rounds { 0 }, failures { 0 };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            while (std::chrono::steady_clock::now() < until)
            {
                auto* factory = module.entry();
                PClassInfo info {};
                if (factory == nullptr || factory->getClassInfo (0, &info) != kResultOk)
                    ++failures;
                if (factory != nullptr)
                    factory->release();
                ++rounds;
            }
        });
    for (auto& thread : threads)
        thread.join();
    report ("rounds", rounds > 0 ? "some" : "none");
    report ("failures", std::to_string (failures.load()));
    return 0;
}

/** A component that no controller reached directly (as behind a host's connection proxies) is
    sent a message naming as its controller a number that is none (0x1234); then the module's own
    controller names itself through the host's proxies, and is taken. */
int foreignController (Module& module)
{
    HostApplication host (true);
    TUID componentId, controllerId;
    if (! module.classId (kVstAudioEffectClass, componentId) || ! module.classId (kVstComponentControllerClass, controllerId))
        return 1;
    void* made = nullptr;
    if (module.factory()->createInstance (componentId, Vst::IComponent::iid, &made) != kResultOk || made == nullptr)
        return 1;
    auto component = owned (static_cast<Vst::IComponent*> (made));
    component->initialize (&host);
    auto componentPoint = query<Vst::IConnectionPoint> (component);

    auto foreign = owned (new HostMessage());
    foreign->setMessageID ("JuceVST3EditController");
    foreign->setInt ("JuceVST3EditController", 0x1234);
    report ("foreign", componentPoint->notify (foreign));

    made = nullptr;
    if (module.factory()->createInstance (controllerId, Vst::IEditController::iid, &made) != kResultOk || made == nullptr)
        return 1;
    auto controller = owned (static_cast<Vst::IEditController*> (made));
    controller->initialize (&host);
    auto controllerPoint = query<Vst::IConnectionPoint> (controller);
    ConnectionProxy toController (controllerPoint), toComponent (componentPoint);
    componentPoint->connect (&toController);
    controllerPoint->connect (&toComponent);
    report ("own-controller-taken", controller->getParameterCount() > 0 ? "yes" : "no");
    controllerPoint->disconnect (&toComponent);
    componentPoint->disconnect (&toController);
    controller->terminate();
    component->terminate();
    return 0;
}
} // namespace
} // namespace Pellucida::rawhost

int main (int argc, char** argv)
{
    using namespace Pellucida::rawhost;
    // Named as it was started: the same host is built plain and with AddressSanitizer.
    const std::string name = std::strrchr (argv[0], '/') != nullptr ? std::strrchr (argv[0], '/') + 1 : argv[0];
    const std::string usage = "usage: " + name + " BUNDLE CASE [ARGUMENT [rotations]]\n"
                              "  loads the VST3 bundle through a small host on the raw VST3 interfaces and sends\n"
                              "  it one case of host calls (the tests in tests/vst3 name them); exit status 0 when\n"
                              "  the case ran to its end, 1 when the plug-in could not be made, 2 for a usage error\n";
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage.c_str(), stdout);
            return Pellucida::tools::standardOutputWritten (name.c_str()) ? 0 : 1;
        }
    if (argc < 3)
    {
        std::fputs (usage.c_str(), stderr);
        return 2;
    }
    const std::string caseName = argv[2];
    const int argument = argc > 3 ? std::atoi (argv[3]) : 0;

    Module module (argv[1]);
    if (module.factory() == nullptr)
    {
        std::fprintf (stderr, "pellucida-vst3-probe: %s\n", module.error().c_str());
        return 1;
    }
    // The cases that make their own objects (or none) from the module.
    const std::map<std::string, std::function<int()>> moduleCases {
        { "editors", [&] { return runEditorCase (module, argument, argc > 4 && std::strcmp (argv[4], "rotations") == 0); } },
        { "editor-removed-twice", [&] { return runRemovedTwiceCase (module); } },
        { "factory-race", [&] { return factoryRace (module, argument > 0 ? argument : 3000); } },
        { "foreign-controller", [&] { return foreignController (module); } },
    };
    if (const auto found = moduleCases.find (caseName); found != moduleCases.end())
    {
        const auto status = found->second();
        report ("done", "");
        return status;
    }

    HostApplication host;
    int status = 2;
    {
        Instance instance (module, host);
        if (! instance.valid())
        {
            std::fprintf (stderr, "pellucida-vst3-probe: the plug-in's component or controller could not be made\n");
            return 1;
        }
        const std::map<std::string, std::function<int()>> cases {
            { "long-blocks", [&] { return longBlocks (instance); } },
            { "unprepared-long-block", [&] { return unpreparedLongBlock (instance); } },
            { "negative-samples", [&] { return badBlock (instance, [] (StereoBlock& b) { b.data.numSamples = -1; }); } },
            { "null-inputs", [&] { return badBlock (instance, [] (StereoBlock& b) { b.data.inputs = nullptr; }); } },
            { "null-outputs", [&] { return badBlock (instance, [] (StereoBlock& b) { b.data.outputs = nullptr; }); } },
            { "null-channels", [&] { return badBlock (instance, [] (StereoBlock& b) { b.inBus.channelBuffers32 = nullptr; }); } },
            { "too-many-channels", [&] { return badBlock (instance, [] (StereoBlock& b) { b.outBus.numChannels = 1000; }); } },
            { "indices", [&] { return indices (module, instance); } },
            { "reconfigure", [&] { return reconfigure (instance, argument > 0 ? argument : 2000); } },
            { "state-trailer", [&] { return stateTrailer (instance); } },
            { "state-short-reads", [&] { return stateShortReads (module, host, instance); } },
            { "state-refused", [&] { return stateRefused (module, host, instance); } },
            { "state-short-writes", [&] { return stateShortWrites (module, host, instance); } },
            { "sample-size-mismatch", [&] { return badBlock (instance, [] (StereoBlock& b) { b.data.symbolicSampleSize = Vst::kSample64; }); } },
            { "automation-meets-reconfiguration", [&] { return automationMeetsReconfiguration (instance); } },
            { "huge-change-count", [&] { return hugeChangeCount (instance); } },
            { "nan-text", [&] { return nanText (instance); } },
            { "nan-value", [&] { return nanValue (instance); } },
            { "bus-arrangements", [&] { return busArrangements (instance); } },
            { "interfaces", [&] { return interfaces (instance); } },
        };
        const auto found = cases.find (caseName);
        if (found == cases.end())
        {
            std::fprintf (stderr, "pellucida-vst3-probe: no case %s\n", caseName.c_str());
            return 2;
        }
        status = found->second();
    }
    report ("done", "");
    return status;
}
