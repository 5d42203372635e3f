/*
 * Checks chacha20Xor against RFC 8439 vectors and against itself. The function XORs the key stream
 * for a key, a 12-byte nonce and a starting block counter into the buffer in place. A zero buffer
 * therefore comes back as the raw key stream, and a second call with the same inputs restores the
 * plaintext.
 */
#include "core/model/ChaCha20.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Pellucida::chacha20Xor;

namespace
{
// Reads two hex digits at a time. An odd trailing digit is dropped, since the loop needs i + 1 <
// size: "abc" gives { 0xab }.
std::vector<uint8_t> fromHex (const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (uint8_t (std::stoi (hex.substr (i, 2), nullptr, 16)));
    return bytes;
}

// Key bytes 0 through 31 in order.
struct Rfc8439Key
{
    uint8_t key[32];
    Rfc8439Key()
    {
        for (int i = 0; i < 32; ++i)
            key[i] = uint8_t (i);
    }
};
} // namespace

// RFC 8439, 2.3.2: the serialised block for counter 1 is the key stream itself.
TEST (ChaCha20, BlockFunctionVector)
{
    const Rfc8439Key k;
    const uint8_t nonce[12] = { 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x4a, 0x00, 0x00, 0x00, 0x00 };

    // XOR into zeros leaves the counter-1 key stream itself.
    std::vector<uint8_t> block (64, 0);
    chacha20Xor (block.data(), block.size(), k.key, nonce, 1);

    EXPECT_EQ (block, fromHex ("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                               "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
}

// RFC 8439, 2.4.2: 114 bytes, so the second block and a partial last block are covered.
TEST (ChaCha20, EncryptionVectorAndInverse)
{
    const Rfc8439Key k;
    const uint8_t nonce[12] = { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4a, 0x00, 0x00, 0x00, 0x00 };
    const std::string plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                                  "for the future, sunscreen would be it.";
    const auto expected = fromHex (
        "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
        "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
        "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
        "5af90bbf74a35be6b40b8eedf2785e42874d");

    std::vector<uint8_t> data (plaintext.begin(), plaintext.end());
    chacha20Xor (data.data(), data.size(), k.key, nonce, 1);
    EXPECT_EQ (data, expected);

    // The same key, nonce and counter undo the first XOR.
    chacha20Xor (data.data(), data.size(), k.key, nonce, 1);
    EXPECT_EQ (std::string (data.begin(), data.end()), plaintext);
}

// Each further 64 bytes use the next counter value.
TEST (ChaCha20, ContinuesWithTheNextBlock)
{
    const Rfc8439Key k;
    const uint8_t nonce[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };

    // 200 bytes = 3 × 64 + 8 use counters 7 to 10. The second piece, 136 = 2 × 64 + 8 bytes from
    // counter 8, must line up with bytes 64 to 199 of the whole, including the partial last block.
    std::vector<uint8_t> whole (200, 0);
    chacha20Xor (whole.data(), whole.size(), k.key, nonce, 7);

    std::vector<uint8_t> pieces (200, 0);
    chacha20Xor (pieces.data(), 64, k.key, nonce, 7);
    chacha20Xor (pieces.data() + 64, 136, k.key, nonce, 8);

    EXPECT_EQ (whole, pieces);
}
