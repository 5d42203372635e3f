/*
 * Runs each caller's job on a dedicated thread while that caller blocks, one job at a time. A
 * caller puts a PendingJob from its own stack into the single `job` slot, the worker loop runs it
 * outside the lock, and the caller then rethrows any exception it captured. `jobMutex` guards all
 * job state, and `startMutex` serialises start against stop. If the worker is not running, or ends
 * before taking a job, the caller runs the job itself.
 */
#include "core/engine/BackgroundWorker.h"

#include <system_error>

namespace Pellucida
{
BackgroundWorker::BackgroundWorker (ThreadStarter threadStarter) : starter (std::move (threadStarter))
{
}

BackgroundWorker::~BackgroundWorker()
{
    stop();
}

void BackgroundWorker::start()
{
    const std::lock_guard<std::mutex> startLock (startMutex);
    // A second start while the thread exists does nothing.
    if (thread.joinable())
        return;

    {
        const std::lock_guard<std::mutex> lock (jobMutex);
        // Cleared before the thread starts; otherwise a worker started after stop would still see
        // the old request and leave at once.
        stopRequested = false;
    }

    thread = startThread (starter, [this] { workerLoop(); }); // may raise; nothing is running then

    const std::lock_guard<std::mutex> lock (jobMutex);
    // Set only after the thread exists, so a failed start leaves `running` false and jobs keep
    // running on the caller's thread.
    workerActive = true;
    running = true;
}

void BackgroundWorker::stop()
{
    const std::lock_guard<std::mutex> startLock (startMutex);
    {
        const std::lock_guard<std::mutex> lock (jobMutex);
        running = false;
        stopRequested = true;
    }
    jobReady.notify_all();
    jobDone.notify_all(); // callers waiting for a free slot run their job themselves

    if (! thread.joinable())
        return;
    // Joining its own thread would never return.
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error (std::make_error_code (std::errc::resource_deadlock_would_occur),
                                 "BackgroundWorker::stop called from a job");
    thread.join();
    thread = std::thread();
}

bool BackgroundWorker::isRunning() const
{
    const std::lock_guard<std::mutex> lock (jobMutex);
    return running;
}

bool BackgroundWorker::hasPendingJob() const
{
    const std::lock_guard<std::mutex> lock (jobMutex);
    return job != nullptr;
}

void BackgroundWorker::runJobRef (JobRef work)
{
    std::unique_lock<std::mutex> lock (jobMutex);
    // One job at a time: a second caller waits until the slot is free (or the worker has ended).
    jobDone.wait (lock, [this] { return job == nullptr || ! workerActive; });

    if (! running)
    {
        lock.unlock();
        work();
        return;
    }

    // `pending` lives on this stack; the wait below keeps it alive until the worker has finished
    // it or has ended.
    PendingJob pending { work, nullptr, false };
    job = &pending;
    jobReady.notify_all();
    jobDone.wait (lock, [&] { return pending.done || ! workerActive; });

    if (! pending.done)
    {
        // The worker ended without taking the job.
        if (job == &pending)
            job = nullptr;
        lock.unlock();
        work();
        return;
    }

    if (pending.error)
        std::rethrow_exception (pending.error);
}

void BackgroundWorker::workerLoop()
{
    std::unique_lock<std::mutex> lock (jobMutex);
    for (;;)
    {
        // The loop leaves only when the slot is empty, so a job posted before stop still runs.
        jobReady.wait (lock, [this] { return job != nullptr || stopRequested; });
        if (job == nullptr)
            break;

        PendingJob* const current = job;
        lock.unlock();
        std::exception_ptr error;
        try
        {
            current->job();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        lock.lock();

        current->error = error;
        current->done = true;
        job = nullptr;
        jobDone.notify_all();
    }

    // Wakes callers waiting for the slot or for their job, so each can run its job itself.
    workerActive = false;
    jobDone.notify_all();
}
} // namespace Pellucida
