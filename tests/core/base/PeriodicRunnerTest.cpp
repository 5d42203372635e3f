#include "core/engine/PeriodicRunner.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using Pellucida::PeriodicRunner;
using Pellucida::test::Gate;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST (PeriodicRunner, FirstCallComesAtOnceAndStopDoesNotWaitOutThePeriod)
{
    PeriodicRunner runner (60000);
    EXPECT_EQ (PeriodicRunner (200).periodMs(), PeriodicRunner::defaultPeriodMs);
    std::atomic<int> calls { 0 };
    std::atomic<bool> onOtherThread { false };
    const auto caller = std::this_thread::get_id();
    Gate called;
    runner.start ([&] {
        onOtherThread = std::this_thread::get_id() != caller;
        ++calls;
        called.open();
    });
    EXPECT_TRUE (runner.isRunning());
    ASSERT_TRUE (called.waitFor (10s));

    // The thread sleeps for a minute now; stop wakes it.
    const auto before = Clock::now();
    runner.stop();
    EXPECT_LT (Clock::now() - before, 10s);
    EXPECT_FALSE (runner.isRunning());
    EXPECT_EQ (calls.load(), 1);
    EXPECT_TRUE (onOtherThread.load());
}

TEST (PeriodicRunner, CallsFollowOnePeriodAfterTheEndOfThePreviousCall)
{
    constexpr int period = 15;
    PeriodicRunner runner (period);
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    Gate enough;
    runner.start ([&] {
        const auto begin = Clock::now();
        std::this_thread::sleep_for (5ms); // the period does not subtract this
        const std::lock_guard<std::mutex> lock (mutex);
        spans.emplace_back (begin, Clock::now());
        if (spans.size() == 5)
            enough.open();
    });
    ASSERT_TRUE (enough.waitFor (10s));
    runner.stop();

    const std::lock_guard<std::mutex> lock (mutex);
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_GE (spans[i].first - spans[i - 1].second, std::chrono::milliseconds (period)) << "call " << i;
}

// A wake-up brings the next call forward from the end of a long period; one that comes while a
// call runs is followed by one more call, never lost.
TEST (PeriodicRunner, AWakeUpCallsAgainWithoutWaitingOutThePeriod)
{
    PeriodicRunner runner (60000);
    std::atomic<int> calls { 0 };
    Gate first, second, third;
    Gate release;
    runner.start ([&] {
        const int call = ++calls;
        if (call == 1)
            first.open();
        if (call == 2)
        {
            second.open();
            release.wait(); // a wake-up arrives while this call runs
        }
        if (call == 3)
            third.open();
    });
    ASSERT_TRUE (first.waitFor (10s));
    runner.wake();
    ASSERT_TRUE (second.waitFor (10s)) << "the minute-long period was not cut short";
    runner.wake();
    release.open();
    ASSERT_TRUE (third.waitFor (10s)) << "the wake-up during the call was lost";
    runner.stop();
    EXPECT_EQ (calls.load(), 3);
}

// Wake-ups that pile up before a call are all answered by that one call, and the thread then
// sleeps out its period: here those of a stopped runner (ignored) and those that come after the
// start while its thread has not reached its first call yet (as the processor's constructor
// wakes the runner it has just started). A runner that kept one call per wake-up would call
// again at once, three times. The wait below only ever passes early with such a fault: a
// correct runner sleeps for a minute.
TEST (PeriodicRunner, WakeUpsThatPileUpBeforeACallBringThatCallOnly)
{
    Gate threadMayRun;
    PeriodicRunner runner (60000, [&threadMayRun] (std::function<void()> body) {
        return std::thread ([&threadMayRun, body = std::move (body)] {
            threadMayRun.wait();
            body();
        });
    });
    runner.wake(); // stopped
    std::atomic<int> calls { 0 };
    Gate first, second;
    runner.start ([&] {
        const int call = ++calls;
        if (call == 1)
            first.open();
        if (call == 2)
            second.open();
    });
    for (int i = 0; i < 3; ++i)
        runner.wake();
    threadMayRun.open();
    ASSERT_TRUE (first.waitFor (10s));
    EXPECT_FALSE (second.waitFor (300ms)) << "a wake-up the first call answered brought another call";
    runner.stop();
    EXPECT_EQ (calls.load(), 1);
}

TEST (PeriodicRunner, StartWhileRunningReplacesTheFunction)
{
    PeriodicRunner runner (1);
    std::atomic<int> first { 0 }, second { 0 };
    Gate firstCalled, secondCalled;
    runner.start ([&] { ++first; firstCalled.open(); });
    ASSERT_TRUE (firstCalled.waitFor (10s));

    runner.start ([&] { ++second; secondCalled.open(); });
    const int firstCalls = first.load();
    ASSERT_TRUE (secondCalled.waitFor (10s));
    runner.stop();
    EXPECT_EQ (first.load(), firstCalls);
    EXPECT_GE (second.load(), 1);
}

TEST (PeriodicRunner, AFailingCallIsCountedAndTheCallsGoOn)
{
    PeriodicRunner runner (1);
    std::atomic<int> calls { 0 };
    Gate third;
    runner.start ([&] {
        if (++calls == 3)
            third.open();
        throw std::runtime_error ("model rejected");
    });
    ASSERT_TRUE (third.waitFor (10s));
    runner.stop();
    EXPECT_GE (runner.failureCount(), 3u);
    EXPECT_EQ (runner.failureCount(), static_cast<std::uint64_t> (calls.load()));
}

TEST (PeriodicRunner, AFailedThreadStartLeavesItStopped)
{
    int attempts = 0;
    PeriodicRunner runner (1, [&] (std::function<void()> body) {
        if (++attempts == 1)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
        return std::thread (std::move (body));
    });
    std::atomic<int> calls { 0 };
    try
    {
        runner.start ([&] { ++calls; });
        FAIL() << "start did not raise";
    }
    catch (const std::system_error& e)
    {
        EXPECT_EQ (e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_FALSE (runner.isRunning());
    runner.stop();

    Gate called;
    runner.start ([&] { ++calls; called.open(); });
    EXPECT_TRUE (runner.isRunning());
    EXPECT_TRUE (called.waitFor (10s));
    runner.stop(); // before the gate and the counter go
}

TEST (PeriodicRunner, StopFromTheFunctionRaisesADeadlockErrorAndEndsTheThread)
{
    PeriodicRunner runner (1);
    std::atomic<int> calls { 0 };
    std::error_code code;
    Gate stopped;
    runner.start ([&] {
        ++calls;
        try
        {
            runner.stop();
        }
        catch (const std::system_error& e)
        {
            code = e.code();
        }
        stopped.open();
    });
    ASSERT_TRUE (stopped.waitFor (10s));
    EXPECT_EQ (code, std::errc::resource_deadlock_would_occur);
    EXPECT_FALSE (runner.isRunning());
    Pellucida::test::mustFinish ("stop after the thread stopped itself", [&] { runner.stop(); });
    EXPECT_EQ (calls.load(), 1);
}
