// The engine client's real-time policy, driven through the worker and the reference backend:
// grace, miss window, degradation, back-off, idle gap, auto-sync, synchronous mode, log lines.
#include "RuntimeFixture.h"

#include <algorithm>
#include <future>
#include <regex>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
const bool logReady = (testLogPath(), true);

/** One client of a runtime of its own; every call waits for the pass of the block it pushed, so
    the result of call k is the pass of block k - 1 (pipeline depth 1). */
struct PolicyHarness
{
    explicit PolicyHarness (int32_t maxBlock = 64)
    {
        client.setSampleRate (48000.0);
        EXPECT_TRUE (client.configure (1, smallModel().data(), smallModel().size(), 1, maxBlock));
    }

    /** One process call; the pass of the block it pushes succeeds when passOk. */
    bool call (bool passOk, int32_t length = 16)
    {
        rr.backend->failAllRuns.store (! passOk);
        if ((int32_t) in.size() < length)
        {
            in = noise ((size_t) length, 3);
            out.assign ((size_t) length, 0.0f);
        }
        const float* ins[1] = { in.data() };
        float* outs[1] = { out.data() };
        const bool result = client.process (ins, outs, length);
        if (client.instance != nullptr)
        {
            EXPECT_TRUE (waitForPass (*client.instance));
        }
        // Slower than real time (a block of 16 lasts 0.33 ms), so auto-sync stays off.
        std::this_thread::sleep_for (std::chrono::microseconds (400));
        return result;
    }

    /** Calls whose results follow the pattern ('h' delivered, 'm' missed; the first call of a
        fresh client always misses). */
    void results (const std::string& pattern)
    {
        for (size_t k = 0; k < pattern.size(); ++k)
        {
            const bool nextOk = k + 1 < pattern.size() ? pattern[k + 1] == 'h' : true;
            EXPECT_EQ (call (nextOk), pattern[k] == 'h') << "call " << client.callCount;
        }
    }

    std::vector<std::string> lines() const { return logLines (clientPrefix (client)); }
    std::string lastLine() const
    {
        auto all = lines();
        return all.empty() ? std::string() : all.back();
    }
    bool hasLine (const std::string& text) const
    {
        auto all = lines();
        return std::find (all.begin(), all.end(), text) != all.end();
    }

    ReferenceRuntime rr;
    GpuEngineClient client { *rr.runtime };
    std::vector<float> in = noise (16, 3);
    std::vector<float> out = std::vector<float> (16);
};

std::string repeat (char c, size_t n)
{
    return std::string (n, c);
}

struct WindowCase
{
    const char* name;
    std::string pattern;
    int32_t state;
    std::vector<std::string> lines;
};

void PrintTo (const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissWindow : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P (MissWindow, countsMissesOutsideGraceAndDegradesAtTheThirtySecond)
{
    const auto& c = GetParam();
    PolicyHarness h;
    h.results (c.pattern);
    EXPECT_EQ (h.client.getState(), c.state);
    for (const auto& line : c.lines)
        EXPECT_TRUE (h.hasLine (line)) << line;
}

INSTANTIATE_TEST_SUITE_P (
    Policy, MissWindow,
    ::testing::Values (
        WindowCase { "grace", repeat ('m', 16), 2,
                     { "process #1: miss (grace 16 left, CPU for this block, L=16)",
                       "process #16: miss (grace 1 left, CPU for this block, L=16)" } },
        WindowCase { "degradeAt32ndMiss", repeat ('m', 48), 3,
                     { "process #17: miss (CPU for this block, 1/64 in window, L=16)",
                       "process #47: miss (CPU for this block, 31/64 in window, L=16)",
                       "process #48: persistent underruns (32 of the last 64 calls) -> degraded (L=16), auto-retry in 1000 ms" } },
        WindowCase { "hitBetweenStillDegrades", "m" + repeat ('h', 15) + repeat ('m', 31) + "hm", 3,
                     { "process #49: persistent underruns (32 of the last 64 calls) -> degraded (L=16), auto-retry in 1000 ms" } },
        WindowCase { "oldMissesLeaveTheWindow", "m" + repeat ('h', 15) + repeat ('m', 31) + repeat ('h', 33) + "m", 2,
                     { "process #81: miss (CPU for this block, 31/64 in window, L=16)" } }),
    [] (const auto& info) { return std::string (info.param.name); });

// The status lines carry sample values; compare them without those.
TEST (Policy, statusLineEveryHundredCalls)
{
    PolicyHarness h;
    h.results ("m" + repeat ('h', 201));
    std::vector<std::string> status;
    for (const auto& line : h.lines())
        if (std::regex_match (line, std::regex ("process #[0-9]+ L=16 ok=[01] in\\[0\\]=.* out\\[0\\]=.*")))
            status.push_back (line.substr (0, line.find (" in[0]")));
    EXPECT_EQ (status, (std::vector<std::string> { "process #1 L=16 ok=0", "process #101 L=16 ok=1", "process #201 L=16 ok=1" }));
}

TEST (Policy, degradedCallsPushNothingAndBackOffDoublesToSixteenSeconds)
{
    PolicyHarness h;
    h.results (repeat ('m', 48));
    ASSERT_TRUE (h.client.degraded);

    const double expected[] = { 1000, 2000, 4000, 8000, 16000, 16000 };
    for (double backoff : expected)
    {
        // Refused while the back-off runs: nothing pushed, nothing counted.
        const auto submitted = h.client.instance->submittedBlocks;
        const auto calls = h.client.callCount;
        EXPECT_FALSE (h.call (false));
        EXPECT_EQ (h.client.instance->submittedBlocks, submitted);
        EXPECT_EQ (h.client.callCount, calls);

        // The back-off has elapsed: the next call retries with a fresh grace period.
        h.client.degradedAt -= (int64_t) (backoff * 1.0e6) + 1000000;
        const double next = std::min (16000.0, 2 * backoff);
        h.call (false);
        char retry[160];
        std::snprintf (retry, sizeof (retry), "process #%llu: auto-retry after %.0f ms on the CPU (next back-off %.0f ms)",
                       (unsigned long long) calls, backoff, next);
        EXPECT_TRUE (h.hasLine (retry)) << retry;
        EXPECT_EQ (h.client.grace, 15);

        for (int i = 0; i < 47; ++i)
            h.call (false);
        ASSERT_TRUE (h.client.degraded);
        char degrade[160];
        std::snprintf (degrade, sizeof (degrade),
                       "process #%llu: persistent underruns (32 of the last 64 calls) -> degraded (L=16), auto-retry in %.0f ms",
                       (unsigned long long) h.client.callCount, next);
        EXPECT_EQ (h.lastLine(), degrade);
    }

    // A degradation more than 30 s after the previous one starts again at 1000 ms.
    h.client.degradedAt -= (int64_t) 17000e6;
    h.call (false);
    h.client.degradedAt -= (int64_t) 31000e6;
    for (int i = 0; i < 47; ++i)
        h.call (false);
    EXPECT_TRUE (h.client.degraded);
    EXPECT_EQ (h.client.backoffMs, 1000.0);

    // resetAll leaves the degraded state and restarts the back-off.
    h.client.backoffMs = 8000.0;
    h.client.resetAll();
    EXPECT_EQ (h.client.getState(), 2);
    EXPECT_EQ (h.client.backoffMs, 1000.0);
    EXPECT_EQ (h.client.grace, 16);
}

struct GapCase
{
    int32_t length;
    double gapMs;
    bool idle;
};

class IdleGap : public ::testing::TestWithParam<GapCase>
{
};

TEST_P (IdleGap, rearmsGraceOnlyAboveBothBounds)
{
    const auto c = GetParam();
    PolicyHarness h (8192);
    // The policy's clock is the test's: one block period between calls, then exactly the gap.
    static int64_t now = 0;
    now = 1000000000;
    h.client.clock = [] () noexcept { return now; };
    const auto periodNs = (int64_t) c.length * 1000000000 / 48000;
    for (int i = 0; i < 20; ++i)
    {
        now += periodNs;
        h.call (true, c.length);
    }
    const auto before = h.client.callCount;
    now += (int64_t) (c.gapMs * 1.0e6);
    h.call (true, c.length);
    EXPECT_EQ (h.client.idleGapSeen, c.idle);
    EXPECT_EQ (h.client.grace, c.idle ? 15 : 0);
    const std::regex line ("process #" + std::to_string (before) + ": idle gap [0-9]+ ms -> grace rearmed \\(L="
                           + std::to_string (c.length) + "\\)");
    const auto all = h.lines();
    EXPECT_EQ (std::any_of (all.begin(), all.end(), [&] (const std::string& l) { return std::regex_match (l, line); }), c.idle);
}

INSTANTIATE_TEST_SUITE_P (Policy, IdleGap,
                          ::testing::Values (GapCase { 16, 400, true }, GapCase { 16, 250, false },
                                             GapCase { 8192, 400, false }, GapCase { 8192, 800, true }),
                          [] (const auto& info) {
                              return "L" + std::to_string (info.param.length) + "_gap" + std::to_string ((int) info.param.gapMs);
                          });

TEST (Policy, autoSyncFollowsTheCallRateButNeverMakesRealTimeCallsWait)
{
    PolicyHarness h (4096);
    h.rr.backend->failAllRuns.store (false);
    std::vector<float> in = noise (4096, 4), out (4096);
    const float* ins[1] = { in.data() };
    float* outs[1] = { out.data() };
    // Eight calls of 85 ms blocks as fast as possible: far faster than real time.
    for (int i = 0; i < 8; ++i)
        h.client.process (ins, outs, 4096);
    EXPECT_TRUE (h.client.autoSync);
    EXPECT_TRUE (h.client.synchronous);
    EXPECT_TRUE (h.hasLine ("auto-sync ON (L=4096, period 85.33 ms)"));
    // The instance is not put into waiting mode: only declared offline rendering may wait.
    EXPECT_FALSE (h.client.instance->synchronous.load());

    // Passes that do not finish: real-time calls still return (one that waited for its pass
    // would not return before the passes are let go).
    h.rr.backend->holdRuns.store (true);
    auto calls = std::async (std::launch::async, [&] {
        h.client.process (ins, outs, 4096);
        h.client.process (ins, outs, 4096);
    });
    EXPECT_EQ (calls.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "a real-time call waited for its pass";
    h.rr.backend->holdRuns.store (false);
    calls.wait();

    // Short blocks at a slower than real-time pace switch it off again.
    for (int i = 0; i < 8; ++i)
    {
        h.call (true, 16);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_FALSE (h.client.autoSync);
    EXPECT_TRUE (h.hasLine ("auto-sync OFF (L=16, period 0.33 ms)"));
}

TEST (Policy, synchronousModeWaitsForEveryBlockAndAFailedPassEndsTheWaitAtOnce)
{
    PolicyHarness h;
    h.client.setSynchronous (true);
    EXPECT_TRUE (h.hasLine ("setSynchronous: 1"));
    EXPECT_TRUE (h.client.instance->synchronous.load());
    h.rr.backend->passDelayUs.store (2000);

    std::vector<float> out (16);
    float* outs[1] = { out.data() };
    int delivered = 0;
    for (int i = 0; i < 40; ++i)
    {
        auto in = noise (16, 100 + (uint32_t) i);
        const float* ins[1] = { in.data() };
        delivered += h.client.process (ins, outs, 16) ? 1 : 0;
    }
    EXPECT_EQ (delivered, 39); // every block but the first, however slow the passes

    // Failing passes: the waiting call gives up as soon as the pass failed, not after 30 s,
    // and synchronous mode never degrades.
    h.rr.backend->failAllRuns.store (true);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i)
    {
        auto in = noise (16, 200 + (uint32_t) i);
        const float* ins[1] = { in.data() };
        EXPECT_FALSE (h.client.process (ins, outs, 16) && i > 0);
    }
    EXPECT_LT (std::chrono::steady_clock::now() - t0, std::chrono::seconds (5));
    EXPECT_EQ (h.client.getState(), 2);
}

TEST (Policy, configureRefusesBlockSizesThatAreNoMultipleOfTheModel)
{
    ReferenceRuntime rr;
    GpuEngineClient client (*rr.runtime);
    const auto& model = smallModel();
    EXPECT_FALSE (client.configure (1, model.data(), model.size(), 1, 0));
    EXPECT_FALSE (client.configure (1, model.data(), model.size(), 1, 24));
    EXPECT_TRUE (client.configure (1, model.data(), model.size(), 1, 16));
    EXPECT_EQ (client.getState(), 2);
    auto lines = logLines (clientPrefix (client));
    EXPECT_NE (std::find (lines.begin(), lines.end(), "configure: maxBlock 24 not a multiple of 16"), lines.end());
    const std::regex ok ("configure: OK key=1 D=2 dyn=[0-9]+ static minBlock=16 streams=1 maxBlock=16 depth=1 "
                         "device=reference computation \\(CPU\\)");
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const std::string& l) { return std::regex_match (l, ok); }));
    const uint8_t junk[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE (client.configure (2, junk, sizeof (junk), 1, 16));
    EXPECT_EQ (client.getState(), 1);
    EXPECT_EQ (rr.runtime->cachedModelCount(), 0u);
}

TEST (Log, aLongLineIsCutAndStillEndsWithANewline)
{
    ReferenceRuntime rr;
    GpuEngineClient client (*rr.runtime);
    const std::string longText (700, 'x');
    engineLog (client, "%s", longText.c_str());
    flushLog();
    std::ifstream file (testLogPath());
    std::string line, last;
    while (std::getline (file, line))
        if (line.rfind (clientPrefix (client), 0) == 0)
            last = line;
    EXPECT_EQ (last.size(), 511u);
    EXPECT_EQ (last.substr (clientPrefix (client).size()), std::string (511 - clientPrefix (client).size(), 'x'));
}
} // namespace
