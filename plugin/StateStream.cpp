/*
 * Gathers a host stream's bytes into memory, writes memory back out to a host stream, and provides
 * two in-memory streams for the wrapper to use in their place. readWholeState reads in fixed-size
 * chunks until a read returns nothing or an error. When a read errors, announcedSize decides
 * whether the error came at the end of the stream or before it. frameworkTrailerStart parses the
 * trailer backwards from the end of those bytes. MemoryStateStream gives a read-only view of such
 * bytes, and StateSink appends the wrapper's writes to a vector, which writeWholeState then hands
 * to the host; neither stream owns its bytes, and each deletes itself when its reference count
 * reaches zero.
 */
#include "plugin/StateStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Pellucida::vst3
{
namespace
{
/** How many bytes the stream says it holds from its start (its size, or where its end lies); -1
    when it does not say. */
int64 announcedSize (IBStream& stream)
{
    // The stream's own size interface is asked first; seeking to the end is the fallback, and that
    // seek moves the read position, so readWholeState calls this only once reading has stopped.
    int64 size = -1;
    if (const auto sizeable = queryInner<ISizeableStream> (&stream); sizeable && sizeable->getStreamSize (size) == kResultOk && size >= 0)
        return size;
    return stream.seek (0, IBStream::kIBSeekEnd, &size) == kResultOk && size >= 0 ? size : -1;
}
} // namespace

bool readWholeState (IBStream& stream, std::vector<uint8_t>& bytes)
{
    // Before each read the vector grows by one chunk, and afterwards it shrinks back to what the
    // read delivered, so bytes holds exactly what was read.
    constexpr int32 readSize = 64 * 1024;
    bytes.clear();
    // An announced size can only be compared with the count read when reading began at offset 0,
    // so an unseekable stream gets no such comparison.
    const bool fromStart = stream.seek (0, IBStream::kIBSeekSet, nullptr) == kResultOk;
    bool failed = false;
    for (;;)
    {
        const auto before = bytes.size();
        // The check comes before growing, so at most maxStateBytes plus one chunk is held; a state
        // of exactly maxStateBytes passes here and ends with the next empty read.
        if (before > maxStateBytes)
            return false;
        bytes.resize (before + (size_t) readSize);
        int32 got = 0;
        const auto status = stream.read (bytes.data() + before, readSize, &got);
        // A count outside 0..readSize would make the resize below wrong, so the stream is not
        // believed at all.
        if (got < 0 || got > readSize)
            return false;
        bytes.resize (before + (size_t) got);
        // Bytes that arrive together with an error are kept, because the error may only mark the
        // end.
        if (status != kResultOk)
        {
            failed = true;
            break;
        }
        if (got == 0)
            break;
    }
    if (failed)
    {
        // An error at the end of what the stream holds is how some streams say it ends.
        const auto size = fromStart ? announcedSize (stream) : -1;
        if (size < 0 || (int64) bytes.size() < size)
            return false;
    }
    // An empty state is refused even when the stream ended cleanly.
    return ! bytes.empty() && bytes.size() <= maxStateBytes;
}

size_t frameworkTrailerStart (const std::vector<uint8_t>& bytes) noexcept
{
    // Worked layout for a 200-byte state whose 8 bytes before the 15-byte marker encode 20: room
    // is 177, the zero sits at 149..156, the private data at 157..176, and 149 is returned.
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr size_t markerLength = sizeof (marker) - 1;
    auto endsInMarker = [&] (size_t size) {
        return size >= markerLength && std::memcmp (bytes.data() + size - markerLength, marker, markerLength) == 0;
    };
    const auto size = bytes.size();
    // A state too short to hold a size and the marker, or one not ending in the marker, has no
    // trailer, so all of it is the processor's.
    if (size < markerLength + sizeof (uint64_t) || ! endsInMarker (size))
        return size;
    uint64_t claimed = 0;
    // The size is little-endian: byte i supplies bits 8i upward.
    for (size_t i = 0; i < sizeof (claimed); ++i)
        claimed |= uint64_t (bytes[size - markerLength - sizeof (claimed) + i]) << (8 * i);
    // The private data sits between a 64-bit zero before it and its size after it.
    const auto room = size - markerLength - sizeof (uint64_t);
    // Comparing claimed with room minus 8, instead of adding to claimed, keeps a huge claimed size
    // from wrapping around.
    if (room < sizeof (uint64_t) || claimed > room - sizeof (uint64_t))
        return 0;
    const auto start = (size_t) (room - sizeof (uint64_t) - claimed);
    // A processor part that itself ends in the marker makes the split ambiguous, so it is refused
    // like a bad size.
    return endsInMarker (start) ? 0 : start;
}

bool writeWholeState (IBStream& stream, const std::vector<uint8_t>& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        // Each write is capped at the largest int32, because the stream's count parameter is an
        // int32.
        const auto asked = (int32) std::min<size_t> (bytes.size() - done, (size_t) std::numeric_limits<int32>::max());
        // A real count is never -1, so this value shows whether the stream filled in the
        // out-parameter at all.
        constexpr int32 unreported = -1;
        int32 stored = unreported;
        if (stream.write (const_cast<uint8_t*> (bytes.data() + done), asked, &stored) != kResultOk)
            return false;
        if (stored == unreported)
            stored = asked;
        // A write that stores zero bytes would make this loop spin forever, so it counts as a
        // failure.
        if (stored <= 0 || stored > asked)
            return false;
        done += (size_t) stored;
    }
    return true;
}

tresult PLUGIN_API MemoryStateStream::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    // FUnknown is reached through IBStream because the class inherits it twice, once per
    // interface.
    if (offerInterface<IBStream> (this, wantedIid, object) || offerInterface<ISizeableStream> (this, wantedIid, object)
        || offerInterface<FUnknown, IBStream> (this, wantedIid, object))
        return kResultOk;
    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API MemoryStateStream::release()
{
    // The decrement is atomic, so only the call that reaches zero deletes, and the returned count
    // is this call's own value, not read again after deletion.
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API MemoryStateStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead != nullptr)
        *numBytesRead = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
        return kInvalidArgument;
    // A read at or past the end gives 0 bytes and kResultOk, which is how readers see the end; 10
    // bytes asked at position 95 of 100 give 5.
    const auto n = (int32) std::min<int64> (numBytes, dataSize - position);
    if (n > 0)
        std::memcpy (buffer, data + position, (size_t) n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = n;
    return kResultOk;
}

tresult PLUGIN_API MemoryStateStream::write (void*, int32, int32* numBytesWritten)
{
    if (numBytesWritten != nullptr)
        *numBytesWritten = 0;
    return kResultFalse;
}

tresult PLUGIN_API MemoryStateStream::seek (int64 pos, int32 mode, int64* result)
{
    int64 base = 0;
    switch (mode)
    {
        case kIBSeekSet: base = 0; break;
        case kIBSeekCur: base = position; break;
        case kIBSeekEnd: base = dataSize; break;
        default: return kInvalidArgument;
    }
    // The target must land in 0..dataSize: at position 10 with kIBSeekCur, pos -11 is refused, as
    // is pos dataSize-9.
    if (pos < -base || pos > dataSize - base)
        return kInvalidArgument;
    position = base + pos;
    if (result != nullptr)
        *result = position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStateStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStateStream::getStreamSize (int64& size)
{
    size = dataSize;
    return kResultOk;
}

tresult PLUGIN_API StateSink::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    if (offerInterface<IBStream> (this, wantedIid, object) || offerInterface<FUnknown, IBStream> (this, wantedIid, object))
        return kResultOk;
    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API StateSink::release()
{
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API StateSink::read (void*, int32, int32* numBytesRead)
{
    if (numBytesRead != nullptr)
        *numBytesRead = 0;
    return kResultFalse;
}

tresult PLUGIN_API StateSink::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten != nullptr)
        *numBytesWritten = 0;
    // The size limit is checked before copying, so the sink never grows past maxStateBytes and a
    // refused write stores nothing.
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0) || data.size() + (size_t) numBytes > maxStateBytes)
        return kInvalidArgument;
    const auto* from = static_cast<const uint8_t*> (buffer);
    data.insert (data.end(), from, from + numBytes);
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API StateSink::seek (int64 pos, int32 mode, int64* result)
{
    // Appends only: the one place to go is where it stands, its end.
    const auto end = (int64) data.size();
    // A seek succeeds only when its target is the current end: kIBSeekSet to the size, or
    // kIBSeekCur or kIBSeekEnd with 0.
    const auto base = mode == kIBSeekSet ? 0 : end;
    if ((mode != kIBSeekSet && mode != kIBSeekCur && mode != kIBSeekEnd) || base + pos != end)
        return kResultFalse;
    if (result != nullptr)
        *result = end;
    return kResultOk;
}

tresult PLUGIN_API StateSink::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = (int64) data.size();
    return kResultOk;
}
} // namespace Pellucida::vst3
