#include "gpu/runtime/EngineLog.h"

#include "gpu/runtime/GpuEngineClient.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace Pellucida::gpu
{
namespace
{
constexpr size_t lineSize = 512;
constexpr size_t queueSize = 256; // a power of two

std::string& logPath()
{
    static std::string path;
    return path;
}

/** The log file and the queue in front of it. Callers (audio threads among them) only format
    into a free cell of a bounded lock-free queue; a writer thread of the log moves the lines into
    the file and flushes each. A line that finds the queue full is dropped and counted. */
class LogSink
{
public:
    LogSink()
    {
        if (logPath().empty())
            return;
        file = std::fopen (logPath().c_str(), "a");
        if (file == nullptr)
            return;
        for (size_t i = 0; i < queueSize; ++i)
            cells[i].sequence.store (i);
        try
        {
            writer = std::thread ([this] { drain(); });
        }
        catch (...)
        {
            // Without the writer the lines are written by the callers themselves.
        }
    }

    ~LogSink()
    {
        running.store (false);
        if (writer.joinable())
            writer.join();
        // The file stays open: lines may still come until the process ends.
    }

    bool isOpen() const noexcept { return file != nullptr; }

    void push (const char* text) noexcept
    {
        if (! writer.joinable())
        {
            std::lock_guard<std::mutex> lock (fileMutex);
            writeLine (text);
            return;
        }
        size_t pos = enqueuePos.load (std::memory_order_relaxed);
        Cell* cell = nullptr;
        while (true)
        {
            cell = &cells[pos & (queueSize - 1)];
            const size_t seq = cell->sequence.load (std::memory_order_acquire);
            const auto dif = (intptr_t) seq - (intptr_t) pos;
            if (dif == 0)
            {
                if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                    break;
            }
            else if (dif < 0)
            {
                dropped.fetch_add (1, std::memory_order_relaxed);
                return;
            }
            else
                pos = enqueuePos.load (std::memory_order_relaxed);
        }
        std::strncpy (cell->text, text, lineSize - 1);
        cell->text[lineSize - 1] = '\0';
        cell->sequence.store (pos + 1, std::memory_order_release);
    }

    /** Waits until every line queued so far is in the file. */
    void flush()
    {
        if (! writer.joinable())
            return;
        const size_t target = enqueuePos.load();
        while (written.load() < target && running.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

private:
    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        char text[lineSize];
    };

    void writeLine (const char* text) noexcept
    {
        std::fputs (text, file);
        std::fputc ('\n', file);
        std::fflush (file);
    }

    bool drainOne()
    {
        Cell& cell = cells[dequeuePos & (queueSize - 1)];
        if (cell.sequence.load (std::memory_order_acquire) != dequeuePos + 1)
            return false;
        {
            std::lock_guard<std::mutex> lock (fileMutex);
            writeLine (cell.text);
        }
        cell.sequence.store (dequeuePos + queueSize, std::memory_order_release);
        ++dequeuePos;
        written.fetch_add (1);
        return true;
    }

    void drain()
    {
        while (running.load())
        {
            bool any = false;
            while (drainOne())
                any = true;
            if (const size_t lost = dropped.exchange (0); lost > 0)
            {
                char text[64];
                std::snprintf (text, sizeof (text), "log: %zu lines dropped (queue full)", lost);
                std::lock_guard<std::mutex> lock (fileMutex);
                writeLine (text);
            }
            if (! any)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        while (drainOne())
        {
        }
    }

    FILE* file = nullptr;
    std::mutex fileMutex;
    std::array<Cell, queueSize> cells {};
    std::atomic<size_t> enqueuePos { 0 };
    size_t dequeuePos = 0;
    std::atomic<size_t> written { 0 };
    std::atomic<size_t> dropped { 0 };
    std::atomic<bool> running { true };
    std::thread writer;
};

/** Created on the first log call of the process: whether a file is written is decided then. */
LogSink& sink()
{
    static LogSink instance;
    return instance;
}

void formatAndPush (const char* format, va_list args) noexcept
{
    char line[lineSize];
    std::vsnprintf (line, sizeof (line), format, args);
    sink().push (line);
}
} // namespace

void setLogPath (const std::string& path)
{
    logPath() = path;
}

bool isLogEnabled() noexcept
{
    return sink().isOpen();
}

void flushLog()
{
    sink().flush();
}

void writeLogLine (const char* format, ...) noexcept
{
    if (! sink().isOpen())
        return;
    va_list args;
    va_start (args, format);
    formatAndPush (format, args);
    va_end (args);
}

void engineLog (const GpuEngineClient& client, const char* format, ...) noexcept
{
    if (! sink().isOpen())
        return;
    char line[lineSize];
    int used = std::snprintf (line, sizeof (line), "[p%d] ", client.instanceNumber);
    if (used < 0)
        used = 0;
    if (used < (int) sizeof (line))
    {
        va_list args;
        va_start (args, format);
        std::vsnprintf (line + used, sizeof (line) - (size_t) used, format, args);
        va_end (args);
    }
    sink().push (line);
}
} // namespace Pellucida::gpu
