// The plug-in's VST3 edge as a careless host, a damaged project or a broken plug-in upstream
// meets it: each case of raw host calls runs in a child process (pellucida-vst3-probe) with a
// deadline, so that a crash or a hang is a failed case, not a failed test run. The host must
// stay alive, the output finite, and a state be restored or refused with an error code.
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{
using namespace std::chrono_literals;

struct ProbeRun
{
    Pellucida::test::ToolResult result;
    bool timedOut = false;
    std::map<std::string, std::string> seen; // "key value" lines of the probe

    std::string value (const std::string& key) const
    {
        const auto found = seen.find (key);
        return found == seen.end() ? "(not printed)" : found->second;
    }
    /** How it ended and what it printed, for failure messages. */
    std::string story() const
    {
        return (timedOut ? std::string ("timed out, ") : std::string()) + result.howItEnded() + "\n" + result.output;
    }
};

/** Runs the probe (or `command` in front of it) and kills it once `deadline` has passed. */
ProbeRun runProbe (std::vector<std::string> arguments, std::chrono::seconds deadline, const char* probe = PELLUCIDA_VST3_PROBE,
                   std::vector<std::string> command = {}, std::vector<std::string> environment = {})
{
    command.push_back (probe);
    command.push_back (PELLUCIDA_VST3_BUNDLE);
    command.insert (command.end(), arguments.begin(), arguments.end());
    Pellucida::test::ToolProcess process (command, environment);
    ProbeRun run;
    std::mutex mutex;
    std::condition_variable finished;
    bool ended = false;
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> lock (mutex);
        if (! finished.wait_for (lock, deadline, [&] { return ended; }))
        {
            run.timedOut = true;
            process.sendSignal (SIGKILL);
        }
    });
    run.result = process.wait();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ended = true;
    }
    finished.notify_all();
    watchdog.join();
    std::istringstream lines (run.result.output);
    for (std::string line; std::getline (lines, line);)
        if (const auto space = line.find (' '); space != std::string::npos)
            run.seen[line.substr (0, space)] = line.substr (space + 1);
    return run;
}

/** The probe ended by itself, with status 0, having run its case to the end. */
void expectCompleted (const ProbeRun& run)
{
    EXPECT_FALSE (run.timedOut) << run.story();
    EXPECT_TRUE (run.result.exited && run.result.exitCode == 0) << run.story();
    EXPECT_EQ (run.seen.count ("done"), 1u) << run.story();
}

struct HostCallCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> expected; // printed key, value it must have
};

void PrintTo (const HostCallCase& c, std::ostream* out) { *out << c.name; }

/** The test's name for a case: its name with '_' for '-'. */
std::string caseTestName (const testing::TestParamInfo<HostCallCase>& info)
{
    std::string name = info.param.name;
    for (auto& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

/** How the host built with AddressSanitizer runs: it reports a memory fault in its output and
    ends there; leaks are not looked for. */
const std::vector<std::string> asanOptions { "ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:abort_on_error=0" };

class HostCalls : public testing::TestWithParam<HostCallCase>
{
};

TEST_P (HostCalls, LeaveTheHostRunningWithFiniteOutputAndAnErrorCodeForWhatIsRefused)
{
    const auto& c = GetParam();
    const auto run = runProbe ({ c.name }, 90s);
    expectCompleted (run);
    for (const auto& [key, value] : c.expected)
        EXPECT_EQ (run.value (key), value) << c.name << ": " << key << "\n" << run.story();
}

const std::vector<std::pair<std::string, std::string>> badBlockExpected {
    { "result", "invalid-argument" }, { "result-after", "ok" }, { "nonfinite", "0" }
};

INSTANTIATE_TEST_SUITE_P (
    Vst3Edge, HostCalls,
    testing::Values (
        // More samples than announced: processed in slices of the announced size.
        HostCallCase { "long-blocks", { { "setup", "ok" }, { "result-1024", "ok" }, { "result-4096", "ok" }, { "result-65536", "ok" }, { "nonfinite", "0" } } },
        // A long block before any setup: refused as silence; set up, blocks are processed.
        HostCallCase { "unprepared-long-block", { { "result", "not-initialized" }, { "silent", "yes" }, { "nonfinite", "0" }, { "result-after-setup", "ok" } } },
        HostCallCase { "negative-samples", badBlockExpected },
        HostCallCase { "null-inputs", badBlockExpected },
        HostCallCase { "null-outputs", badBlockExpected },
        HostCallCase { "too-many-channels", badBlockExpected },
        HostCallCase { "null-channels", badBlockExpected },
        HostCallCase { "indices", { { "parameter-info-minus-one", "invalid-argument" }, { "parameter-info-count", "invalid-argument" },
                                    { "parameter-info-last", "ok" }, { "class-info-minus-one", "invalid-argument" },
                                    { "class-info-count", "invalid-argument" }, { "bus-info-count", "invalid-argument" },
                                    { "bus-arrangement-minus-one", "invalid-argument" } } },
        // A damaged project: a trailer that claims more than the state holds is refused.
        HostCallCase { "state-trailer", { { "size", "67" }, { "result", "false" }, { "state-unchanged", "yes" } } },
        // A stream that gives 1 or 100 bytes a read: the state is restored all the same.
        HostCallCase { "state-short-reads", { { "result-1", "ok" }, { "reduction-1", "0.250" }, { "result-100", "ok" }, { "reduction-100", "0.250" } } },
        // A state is reported restored exactly when the processor took it: a stream that fails
        // before its end, a state cut short, random bytes are refused, the instance as it was.
        HostCallCase { "state-refused", { { "failing-at-90-percent", "false" }, { "failing-at-90-percent-unchanged", "yes" },
                                          { "failing-at-last-byte", "false" }, { "failing-at-last-byte-unchanged", "yes" },
                                          { "lies", "0" }, { "taken", "some" }, { "refused", "some" } } },
        // A state is reported saved only when the stream took every byte of it; what a full
        // stream kept is not a state restored.
        HostCallCase { "state-short-writes", { { "few-a-write-7", "ok" }, { "few-a-write-7-whole", "yes" }, { "few-a-write-100", "ok" },
                                               { "few-a-write-100-whole", "yes" }, { "full-after-0", "false" }, { "full-after-7", "false" },
                                               { "full-after-100", "false" }, { "save-100", "false" }, { "restore-100", "false" },
                                               { "restore-100-unchanged", "yes" } } },
        // The parameter change of a block that met a reconfiguration is applied after all.
        HostCallCase { "automation-meets-reconfiguration", { { "sounding", "yes" }, { "met", "yes" }, { "mix-holds", "the-block's-change" } } },
        // A change list that claims INT32_MAX queues: asked for no more queues than there are
        // parameters (before, two billion, for half a minute), its real change applied.
        HostCallCase { "huge-change-count", { { "result", "ok" }, { "queues-asked-within-parameters", "yes" }, { "mix-applied", "yes" } } },
        // A message naming a number that is no controller of the module as the component's
        // controller is refused (it crashed the component); the module's own controller is taken.
        HostCallCase { "foreign-controller", { { "foreign", "false" }, { "own-controller-taken", "yes" } } },
        HostCallCase { "nan-text", { { "reduction", "false" }, { "input-trim", "false" }, { "output-trim", "false" }, { "mix", "false" },
                                     { "reduction-value", "finite" }, { "mix-value", "finite" }, { "reduction-50", "ok" } } },
        HostCallCase { "nan-value", { { "reduction", "false" }, { "input-trim", "false" }, { "output-trim", "false" }, { "mix", "false" } } },
        HostCallCase { "bus-arrangements", { { "four-by-four", "false" }, { "negative", "invalid-argument" }, { "null", "invalid-argument" },
                                             { "output-still-stereo", "yes" }, { "nonfinite", "0" }, { "result-after", "ok" } } },
        HostCallCase { "interfaces", { { "component-IComponent", "offered" }, { "component-IAudioProcessor", "offered" },
                                       { "component-IPluginBase", "offered" }, { "component-IUnitInfo", "offered" },
                                       { "component-IConnectionPoint", "offered" }, { "component-IProcessContextRequirements", "offered" },
                                       { "controller-IEditController", "offered" }, { "controller-IEditController2", "offered" },
                                       { "controller-IPluginBase", "offered" }, { "controller-IConnectionPoint", "offered" },
                                       { "controller-IMidiMapping", "offered" }, { "controller-IUnitInfo", "offered" },
                                       { "controller-IInfoListener", "offered" }, { "controller-IDependent", "offered" },
                                       { "negative-through-units", "invalid-argument" } } }),
    caseTestName);

// setActive, setupProcessing and setProcessing on one thread while another processes without
// pause: never at the same time as a block, so nothing is freed under it.
TEST (Vst3Edge, ReconfiguringWhileAnotherThreadProcessesKeepsTheHostAlive)
{
    for (int run = 0; run < 5; ++run)
    {
        const auto probe = runProbe ({ "reconfigure", "3000" }, 120s);
        expectCompleted (probe);
        EXPECT_EQ (probe.value ("nonfinite"), "0") << probe.story();
        EXPECT_EQ (probe.value ("blocks"), "some") << probe.story();
    }
}

// The same with the host under AddressSanitizer: the wrapper's buffers are allocated by the
// sanitizer's allocator, which reports a block written after it was freed or past its end.
TEST (Vst3Edge, ReconfiguringWhileProcessingTouchesNoFreedMemory)
{
    for (int run = 0; run < 3; ++run)
    {
        const auto probe = runProbe ({ "reconfigure", "2000" }, 180s, PELLUCIDA_VST3_PROBE_ASAN, {}, asanOptions);
        expectCompleted (probe);
        EXPECT_EQ (probe.result.output.find ("AddressSanitizer"), std::string::npos) << probe.story();
    }
}

// Blocks longer than announced, under AddressSanitizer: nothing is written past a buffer.
TEST (Vst3Edge, LongBlocksWriteNoBufferPastItsEnd)
{
    const auto probe = runProbe ({ "long-blocks" }, 180s, PELLUCIDA_VST3_PROBE_ASAN, {}, asanOptions);
    expectCompleted (probe);
    EXPECT_EQ (probe.result.output.find ("AddressSanitizer"), std::string::npos) << probe.story();
}

class MemoryCases : public testing::TestWithParam<HostCallCase>
{
};

// Cases whose fault was memory the plug-in does not own, run with the host under
// AddressSanitizer: it reports a write past the end of the host's buffers, and a factory freed
// twice or used after it was freed.
TEST_P (MemoryCases, TouchNoMemoryTheyDoNotOwn)
{
    const auto& c = GetParam();
    const auto probe = runProbe ({ c.name }, 180s, PELLUCIDA_VST3_PROBE_ASAN, {}, asanOptions);
    expectCompleted (probe);
    EXPECT_EQ (probe.result.output.find ("AddressSanitizer"), std::string::npos) << probe.story();
    for (const auto& [key, value] : c.expected)
        EXPECT_EQ (probe.value (key), value) << c.name << ": " << key << "\n" << probe.story();
}

INSTANTIATE_TEST_SUITE_P (
    Vst3Edge, MemoryCases,
    testing::Values (
        // Four threads take the module's factory, ask it for a class and give it back, with no
        // other reference held, for three seconds.
        HostCallCase { "factory-race", { { "rounds", "some" }, { "failures", "0" } } },
        // Processing set up for 32-bit samples, then one block flagged 64-bit on 32-bit buffers:
        // refused, and no more silence written than the buffers hold.
        HostCallCase { "sample-size-mismatch", badBlockExpected }),
    caseTestName);

#ifdef PELLUCIDA_VST3_XVFB_RUN
class Editors : public testing::TestWithParam<int>
{
};

// Several instances' editors in one host that hands them all the same run loop, closed one at a
// time: every editor still open takes a click and draws. Two and three editors are closed in
// every order; five (120 orders would take minutes) with each editor closed first, in both
// directions round the others.
TEST_P (Editors, ClosingOneLeavesEveryOtherAnswering)
{
    const auto count = GetParam();
    std::vector<std::string> arguments { "editors", std::to_string (count) };
    if (count > 3)
        arguments.push_back ("rotations");
    const auto probe = runProbe (arguments, 300s, PELLUCIDA_VST3_PROBE,
                                 { PELLUCIDA_VST3_XVFB_RUN, "-a", "-s", "-screen 0 2800x900x24 -nolisten tcp" });
    expectCompleted (probe);
    EXPECT_EQ (probe.value ("missed"), "0") << probe.story();
    EXPECT_NE (probe.value ("checks"), "0") << probe.story();
}

INSTANTIATE_TEST_SUITE_P (Vst3Edge, Editors, testing::Values (2, 3, 5));

// Two editors on one run loop; a host tells the first one's view removed() twice: the other keeps
// its registration of the run loop and answers.
TEST (Vst3Edge, AViewRemovedTwiceLeavesTheOtherEditorItsRunLoop)
{
    const auto probe = runProbe ({ "editor-removed-twice" }, 300s, PELLUCIDA_VST3_PROBE,
                                 { PELLUCIDA_VST3_XVFB_RUN, "-a", "-s", "-screen 0 2800x900x24 -nolisten tcp" });
    expectCompleted (probe);
    EXPECT_EQ (probe.value ("opened"), "yes") << probe.story();
    EXPECT_EQ (probe.value ("run-loop-still-served"), "yes") << probe.story();
    EXPECT_EQ (probe.value ("other-editor-answers"), "yes") << probe.story();
}
#endif
} // namespace
