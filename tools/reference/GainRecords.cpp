/*
 * Checks and walks a buffer of gain records one at a time. Each call to next() reads the 12-byte
 * header at `position` and checks the mode, the reduction, the count and then every sample; only
 * when all of them pass does it fill the caller's record and move `position` past the samples. The
 * first failure is stored in `fault` with the record number and byte offset, and it sticks: every
 * later call returns false. `recordNumber` is raised before the checks, so a message names the
 * record that failed.
 */
#include "tools/reference/GainRecords.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Pellucida::reference
{
namespace
{
// The header is three floats: mode, reduction and sample count, 12 bytes in all.
constexpr size_t headerBytes = 3 * sizeof (float);

// The input is little-endian float32, as the machines this runs on store floats.
static_assert (sizeof (float) == 4, "float32 records");

// memcpy reads a float at any byte offset, aligned or not; callers make sure `position + 4` lies
// within `bytes`.
float floatAt (const std::string& bytes, size_t position)
{
    float value;
    std::memcpy (&value, bytes.data() + position, sizeof (value));
    return value;
}

// NaN and the infinities are spelled out in words; other values use "%.9g", enough digits to tell
// any two floats apart.
std::string describe (float value)
{
    if (std::isnan (value))
        return "NaN";
    if (std::isinf (value))
        return value > 0 ? "infinity" : "-infinity";
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", double (value));
    return text;
}
} // namespace

GainRecordReader::GainRecordReader (const std::string& bytes)
    : input (bytes)
{
}

// Stores the message and returns false, so checks can end with `return refuse (...)`. `position`
// stays at the start of the failing record because it only moves on success.
bool GainRecordReader::refuse (const std::string& what)
{
    fault = "record " + std::to_string (recordNumber) + " (at byte " + std::to_string (position) + "): " + what;
    return false;
}

bool GainRecordReader::next (GainRecord& record)
{
    // Ending exactly at a record boundary is the normal end; an empty input gives no records and
    // no error.
    if (! fault.empty() || position == input.size())
        return false;
    ++recordNumber;
    const size_t left = input.size() - position;
    if (left < headerBytes)
        return refuse ("the input ends inside the record's header (" + std::to_string (left) + " of its "
                       + std::to_string (headerBytes) + " bytes)");

    const float mode = floatAt (input, position);
    const float reduction = floatAt (input, position + 4);
    const float count = floatAt (input, position + 8);
    if (mode != 0.0f && mode != 1.0f)
        return refuse ("the mode is " + describe (mode) + "; it has to be 0 (Comp) or 1 (Limit)");
    // Written as a negated range test so that a NaN reduction fails it too.
    if (! (reduction >= 0.0f && reduction <= 1.0f))
        return refuse ("the reduction is " + describe (reduction) + "; it has to be from 0 to 1");

    // Compared as floats before any conversion: a count beyond the input (1e30, infinity) is
    // never turned into an integer.
    const size_t samplesLeft = (left - headerBytes) / sizeof (float);
    if (! std::isfinite (count) || count < 0.0f || count != std::floor (count))
        return refuse ("the sample count is " + describe (count) + "; it has to be a whole number, 0 or more");
    // For example, 20 bytes after the header hold 5 samples, so a count of 6 is refused.
    if (double (count) > double (samplesLeft))
        return refuse ("the record claims " + describe (count) + " samples, but only " + std::to_string (samplesLeft)
                       + " follow in the input");

    const auto samples = static_cast<size_t> (count);
    const size_t first = position + headerBytes;
    // Every sample is checked before the record is handed out, so callers need not check the
    // samples again.
    for (size_t i = 0; i < samples; ++i)
        if (! std::isfinite (floatAt (input, first + i * sizeof (float))))
            return refuse ("sample " + std::to_string (i + 1) + " is " + describe (floatAt (input, first + i * sizeof (float)))
                           + "; every sample has to be a finite number");

    record.mode = mode;
    record.reduction = reduction;
    record.firstByte = first;
    record.samples = samples;
    position = first + samples * sizeof (float);
    return true;
}
} // namespace Pellucida::reference
