/*
 * Reads a frame blob in two stages. The constructor checks the magic, the frame count, the frame
 * size and every table entry against the blob size, and only when all of them pass does it set the
 * count, the size and one empty image slot per frame. getFrame then decodes a frame from its table
 * entry the first time it is asked for and keeps the image. A refused blob leaves frameCount at
 * zero, so every request for a frame is empty.
 */
#include "ui/assets/FrameSet.h"

#include <algorithm>

namespace Pellucida
{
namespace
{
uint32_t readU32 (const uint8_t* p) noexcept
{
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16)
           | (static_cast<uint32_t> (p[3]) << 24);
}

constexpr uint64_t headerSize = 16;
} // namespace

FrameSet::FrameSet (const void* blobData, uint64_t size)
    : blob (static_cast<const uint8_t*> (blobData)), blobSize (size)
{
    if (blob == nullptr || blobSize < headerSize)
        return;
    if (blob[0] != 'V' || blob[1] != 'F' || blob[2] != 'S' || blob[3] != '1')
        return;
    const uint32_t n = readU32 (blob + 4);
    // Unsigned wrap refuses zero as well as more than 4096 frames: n = 0 wraps to the largest
    // uint32_t, n = 4096 gives 4095 and passes, and n = 4097 gives 4096 and fails.
    if (n - 1u > 4095u)
        return;
    const auto width = static_cast<int32_t> (readU32 (blob + 8));
    const auto height = static_cast<int32_t> (readU32 (blob + 12));
    if (width <= 0 || height <= 0)
        return;
    if (blobSize < headerSize + 8ull * n)
        return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t offset = readU32 (blob + headerSize + 8ull * i);
        const uint64_t length = readU32 (blob + headerSize + 8ull * i + 4);
        // Length is compared with what is left after the offset, so offset plus length is never
        // formed and cannot overflow.
        if (offset > blobSize || length > blobSize - offset)
            return;
    }
    frameCount = static_cast<int> (n);
    frameWidth = width;
    frameHeight = height;
    frames.resize (n);
}

juce::Image FrameSet::getFrame (int index)
{
    if (frameCount <= 0)
        return {};
    const auto i = static_cast<size_t> (std::clamp (index, 0, frameCount - 1));
    // A frame that fails to decode stays null and is decoded again on the next request.
    if (frames[i].isNull())
    {
        const uint32_t offset = readU32 (blob + headerSize + 8 * i);
        const uint32_t length = readU32 (blob + headerSize + 8 * i + 4);
        frames[i] = juce::ImageFileFormat::loadFrom (blob + offset, length);
    }
    return frames[i];
}
} // namespace Pellucida
