#pragma once

#include "core/engine/ThreadStarter.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace Pellucida
{
/** A thread of the engine's own that runs one job at a time for a caller that waits for it.
    While the host renders offline, the audio thread hands each CPU model run to it.

    A job is a reference to a callable on the caller's stack; runJob neither copies nor allocates
    it, and returns only once the job has run (on the worker, or on the caller's own thread when
    the worker is not running). An exception thrown by the job is carried back and raised again in
    the waiting caller; the worker keeps running and takes the next job.

    Locks: the job runs on the worker thread while its caller waits, so a job must never take a
    lock that its caller holds while calling runJob: that would deadlock. The engine calls runJob
    without holding its engine mutex; the job takes it itself.

    Stopping never strands a caller: a job already posted when stop is called is still run before
    the thread ends, a caller whose job was not taken wakes when the worker ends and runs it
    itself, and a runJob after stop runs on the caller's thread. */
class BackgroundWorker
{
public:
    explicit BackgroundWorker (ThreadStarter starter = {});

    /** Stops (joins) the thread. */
    ~BackgroundWorker();

    BackgroundWorker (const BackgroundWorker&) = delete;
    BackgroundWorker& operator= (const BackgroundWorker&) = delete;

    /** Starts the thread if there is none. The worker accepts jobs only once the thread has
        started; a failed start raises the platform's std::system_error and leaves it stopped. */
    void start();

    /** Stops accepting jobs, lets the thread run a job already posted, and joins it. Called from
        a job it raises std::system_error (resource_deadlock_would_occur). */
    void stop();

    /** True while jobs go to the worker thread. */
    bool isRunning() const;

    /** True while a job is posted and has not finished (for diagnostics and tests). */
    bool hasPendingJob() const;

    /** Runs `work` (a callable without arguments) on the worker thread and waits until it has run;
        when the worker is not running, runs it on the calling thread. Raises again whatever the
        job raised. */
    template <typename Job>
    void runJob (Job&& work)
    {
        using Callable = std::remove_reference_t<Job>;
        runJobRef (JobRef { const_cast<void*> (static_cast<const volatile void*> (std::addressof (work))),
                         [] (void* callable) { (*static_cast<Callable*> (callable))(); } });
    }

private:
    struct JobRef
    {
        void* callable;
        void (*call) (void*);
        void operator()() const { call (callable); }
    };

    struct PendingJob
    {
        JobRef job;
        std::exception_ptr error;
        bool done = false;
    };

    void runJobRef (JobRef job);
    void workerLoop();

    const ThreadStarter starter;

    std::mutex startMutex; // serialises start against stop
    std::thread thread;

    mutable std::mutex jobMutex; // guards everything below
    std::condition_variable jobReady; // a job was posted, or the worker must stop
    std::condition_variable jobDone; // a job finished, the slot came free, or the worker ended
    PendingJob* job = nullptr;
    bool running = false; // jobs go to the worker
    bool stopRequested = false; // the worker ends once the slot is empty
    bool workerActive = false; // the worker's loop has not ended yet
};
} // namespace Pellucida
