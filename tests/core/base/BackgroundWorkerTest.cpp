/*
 * Tests BackgroundWorker, which runs each job handed to runJob on its own thread while it is
 * started, or directly on the calling thread while it is stopped, and returns to the caller only
 * after the job has run. The tests cover starting and stopping, exceptions carried back to the
 * waiting caller, a stop that meets a running or posted job, a thread factory that fails, a stop
 * from inside a job, hand-over without heap allocation, and many callers at once. Gate objects
 * hold a job or the worker thread at a chosen point, so each race is set up on purpose. The
 * factory given to the constructor lets a test delay or fail the worker thread.
 */
#include "core/engine/BackgroundWorker.h"

#include "AllocationCounter.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

using Pellucida::BackgroundWorker;
using Pellucida::test::Gate;
using Pellucida::test::mustFinish;
using namespace std::chrono_literals;

namespace
{
// runJob returns only after the job has run, so `id` is set by the time it is read. While the
// worker is stopped it holds the caller's own id.
std::thread::id threadOfJob (BackgroundWorker& worker)
{
    std::thread::id id;
    worker.runJob ([&] { id = std::this_thread::get_id(); });
    return id;
}

// A type no standard handler knows, so catching it in the caller with both fields intact shows
// that the very object thrown in the job came back.
struct JobFailure
{
    int caller;
    int index;
};
} // namespace

TEST (BackgroundWorker, JobsRunOnTheWorkerOnlyWhileItRuns)
{
    BackgroundWorker worker;
    const auto caller = std::this_thread::get_id();
    EXPECT_FALSE (worker.isRunning());
    EXPECT_EQ (threadOfJob (worker), caller);

    worker.start();
    EXPECT_TRUE (worker.isRunning());
    const auto first = threadOfJob (worker);
    EXPECT_NE (first, caller);
    EXPECT_EQ (threadOfJob (worker), first);
    worker.start(); // already running: the same thread stays
    EXPECT_EQ (threadOfJob (worker), first);

    worker.stop();
    EXPECT_FALSE (worker.isRunning());
    // Once stopped, jobs run inline on the caller again.
    EXPECT_EQ (threadOfJob (worker), caller);

    worker.start(); // a stopped worker starts again
    EXPECT_NE (threadOfJob (worker), caller);
}

TEST (BackgroundWorker, AJobsExceptionIsRaisedAgainInTheWaitingCaller)
{
    BackgroundWorker worker;
    worker.start();
    try
    {
        worker.runJob ([] { throw JobFailure { 1, 2 }; });
        FAIL() << "runJob did not raise";
    }
    catch (const JobFailure& e)
    {
        EXPECT_EQ (e.caller, 1);
        EXPECT_EQ (e.index, 2);
    }
    // A standard exception also comes back as its own type.
    EXPECT_THROW (worker.runJob ([] { throw std::runtime_error ("model rejected"); }), std::runtime_error);

    // The worker keeps running, and a later job that succeeds raises nothing.
    EXPECT_TRUE (worker.isRunning());
    int value = 0;
    EXPECT_NO_THROW (worker.runJob ([&] { value = 7; }));
    EXPECT_EQ (value, 7);
}

TEST (BackgroundWorker, StopWaitsForTheRunningJobAndWakesItsCaller)
{
    BackgroundWorker worker;
    worker.start();
    // The job signals `started` and then holds on `release`, so stop is called while a job is
    // mid-run. The job must still finish (jobFinished), and both the caller and stop must return.
    Gate started, release;
    std::atomic<bool> jobFinished { false };
    std::thread caller ([&] {
        worker.runJob ([&] {
            started.open();
            release.wait();
            jobFinished = true;
        });
    });
    ASSERT_TRUE (started.waitFor (10s));
    std::thread stopper ([&] { worker.stop(); });
    release.open();
    mustFinish ("caller and stop", [&] {
        caller.join();
        stopper.join();
    });
    EXPECT_TRUE (jobFinished.load());
    EXPECT_FALSE (worker.isRunning());
}

TEST (BackgroundWorker, StopWithAPostedJobNotYetTakenStillRunsIt)
{
    // The worker thread is held before its loop, so the posted job cannot be taken before stop.
    Gate workerMayRun;
    // The factory gets the worker loop as `body` and wraps it, so the thread waits on workerMayRun
    // before it enters the loop.
    BackgroundWorker worker ([&] (std::function<void()> body) {
        return std::thread ([&workerMayRun, body = std::move (body)] {
            workerMayRun.wait();
            body();
        });
    });
    worker.start();

    std::atomic<int> runs { 0 };
    std::thread::id ranOn;
    std::thread caller ([&] {
        worker.runJob ([&] {
            ++runs;
            ranOn = std::this_thread::get_id();
        });
    });
    const auto callerId = caller.get_id();
    // Spin until the caller's job is queued. It cannot be taken, because the worker thread is
    // still held.
    mustFinish ("posting the job", [&] {
        while (! worker.hasPendingJob())
            std::this_thread::yield();
    });

    // stop runs on its own thread because it waits for the held worker. isRunning turning false
    // shows that stop has started refusing new jobs while the job it already has stays queued.
    std::thread stopper ([&] { worker.stop(); });
    mustFinish ("stop refusing new jobs", [&] {
        while (worker.isRunning())
            std::this_thread::yield();
    });
    EXPECT_TRUE (worker.hasPendingJob());
    workerMayRun.open(); // the worker meets a stop request and a posted job at once
    mustFinish ("caller and stop", [&] {
        caller.join();
        stopper.join();
    });
    // Exactly one run, and on the worker thread, not on the caller.
    EXPECT_EQ (runs.load(), 1);
    EXPECT_NE (ranOn, callerId);
    EXPECT_FALSE (worker.hasPendingJob());
}

TEST (BackgroundWorker, AFailedThreadStartLeavesItStoppedAndJobsRunOnTheCaller)
{
    int attempts = 0;
    // Only the first attempt throws. start passes the std::system_error on and leaves the worker
    // stopped, and a later start gets a thread.
    BackgroundWorker worker ([&] (std::function<void()> body) {
        if (++attempts == 1)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
        return std::thread (std::move (body));
    });
    try
    {
        worker.start();
        FAIL() << "start did not raise";
    }
    catch (const std::system_error& e)
    {
        EXPECT_EQ (e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_FALSE (worker.isRunning());
    std::thread::id ranOn, caller;
    // The job after the failed start runs inline instead of waiting for a thread that never began.
    mustFinish ("a job after a failed start", [&] {
        caller = std::this_thread::get_id();
        ranOn = threadOfJob (worker);
    });
    EXPECT_EQ (ranOn, caller);

    worker.start(); // the next attempt succeeds
    EXPECT_NE (threadOfJob (worker), std::this_thread::get_id());
}

// A stop inside a job would wait for that same job. It raises resource_deadlock_would_occur, which
// reaches the caller through runJob. The worker still ends up stopped, and a second stop returns.
TEST (BackgroundWorker, StopFromAJobRaisesADeadlockErrorInTheCaller)
{
    BackgroundWorker worker;
    worker.start();
    try
    {
        worker.runJob ([&] { worker.stop(); });
        FAIL() << "runJob did not raise";
    }
    catch (const std::system_error& e)
    {
        EXPECT_EQ (e.code(), std::errc::resource_deadlock_would_occur);
    }
    EXPECT_FALSE (worker.isRunning());
    mustFinish ("stop", [&] { worker.stop(); });
}

TEST (BackgroundWorker, HandingAJobOverDoesNotAllocate)
{
    BackgroundWorker worker;
    worker.start();
    std::vector<float> data (64, 1.0f);
    float sum = 0.0f;
    const Pellucida::test::CountAllocations counter;
    for (int i = 0; i < 100; ++i)
        worker.runJob ([&] {
            for (const float v : data)
                sum += v;
        });
    EXPECT_EQ (counter.count(), 0);
    EXPECT_EQ (sum, 6400.0f);
}

// Four callers run 500 jobs each. inJob.exchange catches two jobs overlapping. Every job with i %
// 7 == 0 throws JobFailure tagged with its caller and index: i = 0, 7, …, 497, which is 72 per
// caller. An exception delivered to the wrong caller, or lost, counts in wrongErrors.
TEST (BackgroundWorker, ManyCallersManyJobsOneAtATime)
{
    constexpr int callers = 4, jobsEach = 500;
    BackgroundWorker worker;
    worker.start();
    const auto workerThread = threadOfJob (worker);

    int total = 0; // touched only by jobs, which never overlap
    std::atomic<bool> inJob { false };
    std::atomic<int> overlaps { 0 }, elsewhere { 0 }, wrongErrors { 0 };

    mustFinish ("the callers", [&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c)
            threads.emplace_back ([&, c] {
                for (int i = 0; i < jobsEach; ++i)
                {
                    try
                    {
                        worker.runJob ([&] {
                            if (inJob.exchange (true))
                                ++overlaps;
                            if (std::this_thread::get_id() != workerThread)
                                ++elsewhere;
                            ++total;
                            inJob = false;
                            if (i % 7 == 0)
                                throw JobFailure { c, i };
                        });
                        // This is reached only if runJob returned normally for a job that threw.
                        if (i % 7 == 0)
                            ++wrongErrors; // the failure did not come back
                    }
                    catch (const JobFailure& e)
                    {
                        if (e.caller != c || e.index != i)
                            ++wrongErrors;
                    }
                }
            });
        for (auto& t : threads)
            t.join();
    });
    EXPECT_EQ (total, callers * jobsEach);
    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_EQ (elsewhere.load(), 0);
    EXPECT_EQ (wrongErrors.load(), 0);
}

// stop lands while four callers are still posting. Jobs after the stop run on their callers, so
// all 2000 run exactly once.
TEST (BackgroundWorker, StopAmidManyCallersRunsEveryJobExactlyOnce)
{
    constexpr int callers = 4, jobsEach = 500;
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        BackgroundWorker worker;
        worker.start();
        std::atomic<int> runs { 0 };
        mustFinish ("callers and stop", [&] {
            std::vector<std::thread> threads;
            for (int c = 0; c < callers; ++c)
                threads.emplace_back ([&] {
                    for (int i = 0; i < jobsEach; ++i)
                        worker.runJob ([&] { ++runs; });
                });
            // Round 0 stops after 100 runs and round 4 after 500, so the stop falls at a different
            // point in each round.
            while (runs.load() < 100 * (round + 1))
                std::this_thread::yield();
            worker.stop();
            for (auto& t : threads)
                t.join();
        });
        EXPECT_EQ (runs.load(), callers * jobsEach);
        EXPECT_FALSE (worker.isRunning());
    }
}
