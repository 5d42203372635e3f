/*
 * Tests a reader of frame-set blobs and a shared cache of such sets. The blobs are built by hand
 * in the layout the reader accepts: a 16-byte header holding the magic "VFS1", the frame count,
 * the width and the height as little-endian 32-bit words; then one offset and length pair per
 * frame; then the PNG data. The tests check that a malformed header or table gives an empty set,
 * that frame indices are clamped, that the shipped knob sets have their sizes, and that the cache
 * returns one set per address while any holder exists.
 */
#include "ui/assets/EmbeddedAssets.h"
#include "ui/assets/FrameSetCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Pellucida;

namespace
{
// Writes v little-endian at byte offset at and grows the buffer when the four bytes would run past
// its end, so a short vector can still take a header word.
void putU32 (std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize (at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t> (i)] = static_cast<uint8_t> (v >> (8 * i));
}

/** A VFS1 blob with n frames of the given PNG data each (header, table, data). */
std::vector<uint8_t> blob (uint32_t n, int32_t w, int32_t h, const juce::MemoryBlock& frame)
{
    // The table starts at byte 16 with 8 bytes per frame, so with 2 frames the data begins at byte
    // 32.
    std::vector<uint8_t> b (16);
    std::memcpy (b.data(), "VFS1", 4);
    putU32 (b, 4, n);
    putU32 (b, 8, static_cast<uint32_t> (w));
    putU32 (b, 12, static_cast<uint32_t> (h));
    const size_t tableEnd = 16 + 8ull * n;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Frame i's data lies i whole frames past the table's end, every frame having the same
        // length.
        putU32 (b, 16 + 8ull * i, static_cast<uint32_t> (tableEnd + i * frame.getSize()));
        putU32 (b, 20 + 8ull * i, static_cast<uint32_t> (frame.getSize()));
    }
    // Makes the vector end exactly at the table's end before the frame data is appended.
    b.resize (tableEnd);
    for (uint32_t i = 0; i < n; ++i)
        b.insert (b.end(), static_cast<const uint8_t*> (frame.getData()), static_cast<const uint8_t*> (frame.getData()) + frame.getSize());
    return b;
}

juce::MemoryBlock pngOfColour (juce::Colour c)
{
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    image.clear (image.getBounds(), c);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST (FrameSet, RefusesMalformedBlobs)
{
    const auto png = pngOfColour (juce::Colours::red);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t size;
    };
    auto valid = blob (2, 4, 4, png);
    auto wrongMagic = valid;
    wrongMagic[3] = '2';
    auto zeroFrames = valid;
    putU32 (zeroFrames, 4, 0);
    auto tooManyFrames = valid;
    putU32 (tooManyFrames, 4, 4097);
    auto zeroWidth = valid;
    putU32 (zeroWidth, 8, 0);
    auto negativeWidth = valid;
    putU32 (negativeWidth, 8, 0x80000010u);
    auto zeroHeight = valid;
    putU32 (zeroHeight, 12, 0);
    auto pastEnd = valid;
    putU32 (pastEnd, 20, static_cast<uint32_t> (valid.size() - 32 + 1)); // frame 0 ends one byte past the blob
    // Offset 32 is where frame 0's data really starts, so only its length overruns.
    putU32 (pastEnd, 16, 32);
    auto hugeOffset = valid;
    // Frame 1 gets offset 0xffffffff with length 2, an end that does not fit in 32 bits; the set
    // is expected to be refused.
    putU32 (hugeOffset, 24, 0xffffffffu);
    putU32 (hugeOffset, 28, 2);

    const std::vector<Case> cases {
        { "15 bytes", valid, 15 },
        { "wrong magic", wrongMagic, wrongMagic.size() },
        { "no frames", zeroFrames, zeroFrames.size() },
        { "4097 frames", tooManyFrames, tooManyFrames.size() },
        { "width 0", zeroWidth, zeroWidth.size() },
        { "width with the top bit set", negativeWidth, negativeWidth.size() },
        { "height 0", zeroHeight, zeroHeight.size() },
        { "table longer than the blob", valid, 16 + 8 * 2 - 1 },
        { "frame one byte past the end", pastEnd, pastEnd.size() },
        { "offset beyond the blob", hugeOffset, hugeOffset.size() },
    };
    // Any rejection empties the whole set, not just the bad frame: no frames, zero width and null
    // images.
    for (const auto& c : cases)
    {
        FrameSet set (c.bytes.data(), c.size);
        EXPECT_EQ (set.getFrameCount(), 0) << c.what;
        EXPECT_EQ (set.getFrameWidth(), 0) << c.what;
        EXPECT_TRUE (set.getFrame (0).isNull()) << c.what;
    }
    // A null pointer is refused even with a non-zero size.
    FrameSet nothing (nullptr, 100);
    EXPECT_EQ (nothing.getFrameCount(), 0);
}

TEST (FrameSet, AcceptsEmptyFrameAtTheEndAndClampsIndices)
{
    const auto red = pngOfColour (juce::Colours::red);
    auto b = blob (3, 4, 4, red);
    // The last frame: offset equal to the blob size, length 0.
    putU32 (b, 16 + 8 * 2, static_cast<uint32_t> (b.size()));
    putU32 (b, 20 + 8 * 2, 0);
    FrameSet set (b.data(), b.size());
    ASSERT_EQ (set.getFrameCount(), 3);
    EXPECT_EQ (set.getFrameWidth(), 4);
    // Negative indices clamp to frame 0.
    EXPECT_EQ (set.getFrame (-5).getPixelAt (1, 1), juce::Colours::red);
    EXPECT_TRUE (set.getFrame (3 + 3).isNull()); // clamped to the last frame, which does not decode
    EXPECT_TRUE (set.getFrame (2).isNull());
    EXPECT_EQ (set.getFrame (1).getPixelAt (0, 0), juce::Colours::red);
}

TEST (FrameSet, ShippedFrameSetsHaveTheirFrameCountsAndSize)
{
    const struct
    {
        int number, frames;
    } sets[] = { { EmbeddedAssets::outputKnobFrames, 69 }, { EmbeddedAssets::reductionKnobFrames, 68 },
                 { EmbeddedAssets::inputTrimKnobFrames, 69 }, { EmbeddedAssets::stripKnobFrames, 68 } };
    for (const auto& s : sets)
    {
        const auto asset = EmbeddedAssets::get (s.number);
        // Every embedded knob set has frames 384 pixels square with alpha; only the frame counts
        // differ.
        FrameSet set (asset.data, asset.size);
        EXPECT_EQ (set.getFrameCount(), s.frames) << s.number;
        EXPECT_EQ (set.getFrameWidth(), 384);
        EXPECT_EQ (set.getFrameHeight(), 384);
        const auto last = set.getFrame (s.frames - 1);
        EXPECT_EQ (last.getWidth(), 384);
        EXPECT_TRUE (last.hasAlphaChannel());
    }
}

TEST (FrameSetCache, SharesSetsWhileHeldAndRenewsAfterRelease)
{
    const auto red = pngOfColour (juce::Colours::red);
    const auto b = blob (2, 4, 4, red);

    FrameSet::Ptr kept;
    {
        // While any pointer from acquire is alive, each acquire returns that same cache.
        auto first = FrameSetCache::acquire();
        auto second = FrameSetCache::acquire();
        ASSERT_EQ (first, second);
        auto a = first->getOrCreate (b.data(), b.size());
        // Lookup is keyed by the data address alone, so a call with a wrong size returns the set
        // made first.
        EXPECT_EQ (a, second->getOrCreate (b.data(), 3)); // a known address ignores the size
        EXPECT_EQ (a->getFrameCount(), 2);
        // A blob that fails validation is still cached as an empty set, and the same address
        // returns it later even with a size that would now fit.
        auto refused = first->getOrCreate (b.data() + 1, 10);
        EXPECT_EQ (refused->getFrameCount(), 0);
        EXPECT_EQ (refused, first->getOrCreate (b.data() + 1, b.size() - 1)); // never validated again
        kept = a;
        kept->getFrame (0);
    }
    // Every holder let go: a new, empty cache; the knob's set and its decoded frame survive.
    auto fresh = FrameSetCache::acquire();
    // With every holder gone, acquire has built a fresh, empty cache, while kept still works
    // through its own reference, including the frame decoded before.
    auto again = fresh->getOrCreate (b.data(), b.size());
    EXPECT_NE (again, kept);
    EXPECT_EQ (kept->getFrame (0).getPixelAt (0, 0), juce::Colours::red);
}
