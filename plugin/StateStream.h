#pragma once
// A host's state stream read whole before the framework's wrapper sees it, and a state the wrapper
// writes handed to the host's stream whole: every read's bytes are kept where they belong whatever
// size the stream hands out at a time, the work is bounded, a stream that fails before its end is
// told apart from one that ends, and the wrapper's own trailer is checked against the bytes that
// are really there. The wrapper reads the state from memory, all of it in one read, with its true
// size, and writes it into memory.
#include "plugin/Vst3Interfaces.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Pellucida::vst3
{
/** The largest state the guard reads (far above any state the plug-in writes). */
inline constexpr size_t maxStateBytes = 16u << 20;

/** Reads `stream` from its start (or from where it is, when it cannot seek) to its end into
    `bytes`. False when it holds nothing, more than maxStateBytes, reports reading more than was
    asked for, or fails before its end: a read returns an error before every byte the stream says
    it holds was read (some streams return an error for the read that finds their end; one that
    does not say how many bytes it holds is taken to have failed wherever a read returns one). */
bool readWholeState (IBStream& stream, std::vector<uint8_t>& bytes);

/** Where the framework wrapper's private trailer begins in a state (a 64-bit zero, that many bytes
    of private data, their number as a 64-bit value, then the text "JUCEPrivateData"): the
    processor's own state is what lies before it; the whole state when there is no trailer. 0 when
    the trailer claims more bytes than the state holds, or when the processor's part itself ends
    in a trailer's text (no state the processor writes does). */
size_t frameworkTrailerStart (const std::vector<uint8_t>& bytes) noexcept;

/** Writes every byte of `bytes` into `stream`, in as many writes as it takes. False when a write
    returns an error, stores nothing, or reports storing more than it was given. A stream that
    does not report how many bytes a write stored is taken to have stored them all. */
bool writeWholeState (IBStream& stream, const std::vector<uint8_t>& bytes);

/** A read-only, seekable stream over bytes in memory (which outlive it). */
class MemoryStateStream final : public IBStream, public ISizeableStream
{
public:
    MemoryStateStream (const uint8_t* bytes, size_t size) noexcept : data (bytes), dataSize ((int64) size) {}

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;
    tresult PLUGIN_API getStreamSize (int64& size) override;
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

private:
    const uint8_t* data;
    int64 dataSize;
    int64 position = 0;
    std::atomic<uint32> references { 1 };
};

/** A write-only stream that appends what it is given to bytes in memory (which outlive it). */
class StateSink final : public IBStream
{
public:
    explicit StateSink (std::vector<uint8_t>& bytes) noexcept : data (bytes) {}

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;

private:
    std::vector<uint8_t>& data;
    std::atomic<uint32> references { 1 };
};
} // namespace Pellucida::vst3
