#pragma once

#include <string>

namespace Pellucida::gpu
{
class GpuEngineClient;

/** The GPU engine's diagnostic log: one process-wide file, opened on the first log call when a
    path was given before it; without a path (the default) no file exists and every call returns
    after one test. A call formats its line and hands it to the log's own writer thread through a
    lock-free queue, so logging never blocks the caller (an audio thread among them); the writer
    writes whole lines and flushes each. A line that finds the queue full is dropped, and the
    number dropped is logged. */

/** Gives the log a file path. Only a call before the first log call of the process has an
    effect; the system itself never calls it (diagnostics and tests do). */
void setLogPath (const std::string& path);

/** Waits until every line logged so far is in the file (diagnostics and tests). */
void flushLog();

/** True when the log file is open. */
bool isLogEnabled() noexcept;

/** Writes one formatted line (a newline is added) and flushes it. */
void writeLogLine (const char* format, ...) noexcept __attribute__ ((format (printf, 1, 2)));

/** Writes one line prefixed with "[p<instance number>] " of the client; cut to 511 characters. */
void engineLog (const GpuEngineClient& client, const char* format, ...) noexcept __attribute__ ((format (printf, 2, 3)));
} // namespace Pellucida::gpu
