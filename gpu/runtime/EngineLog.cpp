#include "gpu/runtime/EngineLog.h"

#include "gpu/runtime/GpuEngineClient.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Pellucida::gpu
{
namespace
{
std::string& logPath()
{
    static std::string path;
    return path;
}

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

/** Opened once, on the first use; never closed (it may be written until the process ends). */
FILE* logFile() noexcept
{
    static FILE* const file = logPath().empty() ? nullptr : std::fopen (logPath().c_str(), "a");
    return file;
}
} // namespace

void setLogPath (const std::string& path)
{
    logPath() = path;
}

bool isLogEnabled() noexcept
{
    return logFile() != nullptr;
}

void writeLogLine (const char* format, ...) noexcept
{
    FILE* const file = logFile();
    if (file == nullptr)
        return;
    std::lock_guard<std::mutex> lock (logMutex());
    va_list args;
    va_start (args, format);
    std::vfprintf (file, format, args);
    va_end (args);
    std::fputc ('\n', file);
    std::fflush (file);
}

void engineLog (const GpuEngineClient& client, const char* format, ...) noexcept
{
    if (logFile() == nullptr)
        return;
    char line[512];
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
    writeLogLine ("%s", line);
}
} // namespace Pellucida::gpu
