/*
 * Checks the project's SHA-256 routine against fixed hex digests. hexDigest hashes a string into a
 * byte buffer and renders it as lowercase hex. One test covers labelled messages from short to a
 * million bytes; the other covers runs of 'a' whose lengths sit at the padding edges.
 */
#include "core/model/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// Hashes the whole of `message`, including any embedded zero bytes, because it passes data() and
// size() rather than a C string.
std::string hexDigest (const std::string& message)
{
    uint8_t digest[Pellucida::sha256DigestSize];
    Pellucida::sha256 (message.data(), message.size(), digest);

    std::string hex;
    // Two hex digits plus the terminating zero; "%02x" pads with a leading zero, so 0x0a becomes
    // "0a" and every byte adds exactly two characters.
    char byte[3];
    for (const auto b : digest)
    {
        std::snprintf (byte, sizeof (byte), "%02x", b);
        hex += byte;
    }
    return hex;
}

struct DigestCase
{
    const char* label;
    std::string message;
    const char* digest;
};
} // namespace

TEST (Sha256, PublishedVectors)
{
    const DigestCase cases[] = {
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "896 bits",
          "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { "million a", std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };

    // The label goes into each failure message, so a mismatch names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ (hexDigest (c.message), c.digest) << c.label;
}

// Lengths around the padding boundaries: the length field fits in the last block or needs
// one more, and the input ends exactly on or just past a block.
TEST (Sha256, PaddingBoundaries)
{
    // With 64-byte blocks and a 1-byte marker plus an 8-byte length, 55 + 9 = 64 still fits one
    // block while 56 needs two; likewise 119 + 9 = 128 fills two blocks and 120 spills into a
    // third.
    const std::pair<std::size_t, const char*> cases[] = {
        { 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { 57, "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6" },
        { 63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34" },
        { 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
        { 65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0" },
        { 119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb" },
        { 120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c" },
    };

    for (const auto& [length, digest] : cases)
        EXPECT_EQ (hexDigest (std::string (length, 'a')), digest) << length << " bytes";
}
