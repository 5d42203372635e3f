#pragma once

#include <cstddef>
#include <string>

namespace Pellucida::reference
{
/** One record of pellucida-reference's input: the compressor's setting and its signal. */
struct GainRecord
{
    float mode = 0.0f;      ///< 0 Comp, 1 Limit
    float reduction = 0.0f; ///< 0 to 1
    size_t firstByte = 0;   ///< where the record's samples start in the input
    size_t samples = 0;     ///< how many float32 samples follow the header
};

/** Reads the records of pellucida-reference's input one by one: each is three little-endian
    float32 values {mode, reduction, N} followed by N float32 samples. Every value is checked
    before the record is handed out: the mode 0 or 1, the reduction from 0 to 1, N a whole
    number from 0 to the samples the bytes left can hold, every sample finite; the input has to
    end where a record ends. The first fault stops the reading with a message. The bytes are
    only looked at, never copied, and each is read once. */
class GainRecordReader
{
public:
    /** Reads `bytes`, which has to outlive the reader. */
    explicit GainRecordReader (const std::string& bytes);

    /** The next record: true when there is one, false at the end of the input or at a fault
        (then error() says what is wrong, and where). */
    bool next (GainRecord& record);

    /** Empty unless the input is malformed: which record, at which byte, and what is wrong. */
    const std::string& error() const noexcept { return fault; }

private:
    bool refuse (const std::string& what);

    const std::string& input;
    size_t position = 0;
    size_t recordNumber = 0;
    std::string fault;
};
} // namespace Pellucida::reference
