#pragma once

#include <string>

namespace Pellucida::gpu
{
class GpuEngineClient;

/** The GPU engine's diagnostic log: one process-wide file, opened on the first log call when a
    path was given before it; without a path (the default) no file exists and every call returns
    after one test. Lines of different threads never interleave; each is flushed at once. */

/** Gives the log a file path. Only a call before the first log call of the process has an
    effect; the system itself never calls it (diagnostics and tests do). */
void setLogPath (const std::string& path);

/** True when the log file is open. */
bool isLogEnabled() noexcept;

/** Writes one formatted line (a newline is added) and flushes it. */
void writeLogLine (const char* format, ...) noexcept __attribute__ ((format (printf, 1, 2)));

/** Writes one line prefixed with "[p<instance number>] " of the client; cut to 511 characters. */
void engineLog (const GpuEngineClient& client, const char* format, ...) noexcept __attribute__ ((format (printf, 2, 3)));
} // namespace Pellucida::gpu
