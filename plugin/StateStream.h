#pragma once
// A host's state stream read whole before the framework's wrapper sees it: every read's bytes are
// kept where they belong whatever size the stream hands out at a time, the work is bounded, and
// the wrapper's own trailer is checked against the bytes that are really there. The wrapper then
// reads the state from memory, all of it in one read, with its true size.
#include "plugin/Vst3Interfaces.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Pellucida::vst3
{
/** The largest state the guard reads (far above any state the plug-in writes). */
inline constexpr size_t maxStateBytes = 16u << 20;

/** Reads `stream` from its start (or from where it is, when it cannot seek) to its end into
    `bytes`. False when it holds nothing, more than maxStateBytes, or reports reading more than
    was asked for. */
bool readWholeState (IBStream& stream, std::vector<uint8_t>& bytes);

/** Whether the framework wrapper's private trailer at the end of a state (a 64-bit size, then the
    text "JUCEPrivateData", after that many bytes of private data and a 64-bit zero) claims no
    more bytes than the state holds. A state without the trailer fits. */
bool frameworkTrailerFits (const std::vector<uint8_t>& bytes) noexcept;

/** A read-only, seekable stream over bytes in memory (which outlive it). */
class MemoryStateStream final : public IBStream, public ISizeableStream
{
public:
    explicit MemoryStateStream (const std::vector<uint8_t>& bytes) noexcept : data (bytes) {}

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
    const std::vector<uint8_t>& data;
    int64 position = 0;
    std::atomic<uint32> references { 1 };
};
} // namespace Pellucida::vst3
