#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace Pellucida
{
/** The pre-rendered frames of one rotary knob, read from a "VFS1" blob: a 16-byte header (magic,
    frame count, frame width and height), a table of (offset, length) pairs and one PNG file per
    frame. The blob is validated once; frames are decoded when first asked for and kept.
    Shared by every knob that shows the same blob. Message thread only. */
class FrameSet : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FrameSet>;

    /** Validates the blob (not owned, must outlive the set); a refused blob leaves the set empty. */
    FrameSet (const void* blob, uint64_t blobSize);

    /** The frame at index (clamped to the frame range), decoded on first use; empty for an
        empty set or a frame that does not decode. */
    juce::Image getFrame (int index);

    int getFrameCount() const noexcept { return frameCount; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }

private:
    const uint8_t* blob = nullptr;
    uint64_t blobSize = 0;
    int frameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    std::vector<juce::Image> frames;
};
} // namespace Pellucida
