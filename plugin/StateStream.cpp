#include "plugin/StateStream.h"

#include <algorithm>
#include <cstring>

namespace Pellucida::vst3
{
bool readWholeState (IBStream& stream, std::vector<uint8_t>& bytes)
{
    constexpr int32 readSize = 64 * 1024;
    bytes.clear();
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    for (;;)
    {
        const auto before = bytes.size();
        if (before > maxStateBytes)
            return false;
        bytes.resize (before + (size_t) readSize);
        int32 got = 0;
        const auto status = stream.read (bytes.data() + before, readSize, &got);
        if (got < 0 || got > readSize)
            return false;
        bytes.resize (before + (size_t) got);
        if (status != kResultOk || got == 0)
            break;
    }
    return ! bytes.empty() && bytes.size() <= maxStateBytes;
}

bool frameworkTrailerFits (const std::vector<uint8_t>& bytes) noexcept
{
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr size_t markerLength = sizeof (marker) - 1;
    const auto size = bytes.size();
    if (size < markerLength + sizeof (uint64_t) || std::memcmp (bytes.data() + size - markerLength, marker, markerLength) != 0)
        return true;
    uint64_t claimed = 0;
    for (size_t i = 0; i < sizeof (claimed); ++i)
        claimed |= uint64_t (bytes[size - markerLength - sizeof (claimed) + i]) << (8 * i);
    // The private data sits between a 64-bit zero before it and its size after it.
    const auto room = size - markerLength - sizeof (uint64_t);
    return room >= sizeof (uint64_t) && claimed <= room - sizeof (uint64_t);
}

tresult PLUGIN_API MemoryStateStream::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    if (offerInterface<IBStream> (this, wantedIid, object) || offerInterface<ISizeableStream> (this, wantedIid, object)
        || offerInterface<FUnknown, IBStream> (this, wantedIid, object))
        return kResultOk;
    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API MemoryStateStream::release()
{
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
    const auto n = (int32) std::min<int64> (numBytes, (int64) data.size() - position);
    if (n > 0)
        std::memcpy (buffer, data.data() + position, (size_t) n);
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
        case kIBSeekEnd: base = (int64) data.size(); break;
        default: return kInvalidArgument;
    }
    const auto size = (int64) data.size();
    if (pos < -base || pos > size - base)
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
    size = (int64) data.size();
    return kResultOk;
}
} // namespace Pellucida::vst3
