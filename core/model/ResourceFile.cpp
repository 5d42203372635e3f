/*
 * Reads and writes model resource files, which hold an eight-byte signature followed by the model
 * XORed with a ChaCha20 keystream through `chacha20Xor`. The key is the SHA-256 hash of a per-file
 * secret joined with two pieces rebuilt from stored bytes. The nonce comes from a third piece and
 * the file name, so one secret gives a different stream for each file name. `readResourceFile`
 * checks the size and signature, derives the key and nonce, and deciphers the payload.
 * `encipherResource` and `writeResourceFile` take the same steps to produce a file. Buffers that
 * held a secret, a piece or a key are wiped with `secureWipe` once they are used.
 */
#include "core/model/ResourceFile.h"

#include "core/model/SecureWipe.h"
#include "core/model/Sha256.h"
#include "platform/RegularFileReading.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace Pellucida
{
namespace
{
// The file secrets and the three hidden pieces are never stored in plain form. Each is rebuilt
// at run time, character by character, from the bytes below.

// A hidden piece: character i = stored[i] ^ (qa i^2 + qb i + qc) ^ (la i + lb), each mask
// reduced to a byte; the piece ends at its first zero character.
struct PieceMix
{
    // qa, qb and qc are the quadratic mask's coefficients, la and lb the linear mask's. The
    // products are taken in size_t and only their low byte is kept.
    uint8_t qa, qb, qc, la, lb;
};

// Each piece has its own mix; `buildPiece` needs the matching stored array and mix.
constexpr PieceMix pieceAMix { 0x25, 0x0B, 0x91, 0x47, 0x13 };
constexpr PieceMix pieceBMix { 0x17, 0x35, 0x6C, 0x29, 0xA4 };
constexpr PieceMix pieceCMix { 0x33, 0x1F, 0x2E, 0x5D, 0x88 };

// The array's size also sets the size of piece A's buffer in `deriveKey`, so the rebuilt text is
// never longer than this.
constexpr uint8_t pieceAStored[] = {
    0xD4, 0xFA, 0xA4, 0x29, 0x0F, 0x77, 0x97, 0xDE, 0x57, 0x00, 0xFB, 0xE2, 0xC2, 0x49, 0xFC, 0xB1,
    0x81, 0xF6, 0x5D, 0xBA, 0xCB, 0x93, 0x2A, 0x01, 0x56, 0xCB, 0x54, 0xC5, 0xBB, 0x0F, 0xF2, 0x36,
    0x5B, 0x33, 0xCD, 0xA5, 0x06, 0x6C, 0x26, 0xCF, 0xFC, 0x07, 0xAD, 0x85, 0x56, 0x98, 0xAC, 0x91,
    0xC2,
};

constexpr uint8_t pieceBStored[] = {
    0x8F, 0x1A, 0xF7, 0xE9, 0x83, 0x98, 0x4B, 0xBE, 0x6C, 0xED, 0x3F, 0xD8, 0x62, 0xC2, 0x39, 0xDD,
    0xC2, 0x94, 0x94, 0x5F, 0x75, 0x5D, 0x35, 0xCA, 0x7B, 0x5F, 0x19, 0x4C, 0xDE, 0x82, 0x7A, 0x88,
    0x81, 0xB0, 0x0C, 0xE9, 0x4C, 0xA4, 0x9E, 0x8D, 0x78,
};

constexpr uint8_t pieceCStored[] = {
    0x9B, 0x47, 0x0B, 0xBC, 0x11, 0xDE, 0xD3, 0xB7, 0xE3, 0x9E, 0x0B, 0x26, 0xEA, 0x12, 0x3F, 0x55,
    0x0E, 0x17, 0xC6, 0x69, 0xAD, 0xBD,
};

// A file secret: character i = stored[i] ^ secretLinear (i, seed) ^ secretQuadratic (i, seed).
struct SecretRecord
{
    // Compared exactly, case included, with a file's base name.
    const char* name;
    // Feeds both the linear and the quadratic mask.
    uint8_t seed;
    // The number of characters rebuilt. `perFileSecret` caps it at 64, and bytes of `stored`
    // beyond it are never read.
    uint8_t length;
    uint8_t stored[secretBufferSize - 1];
};

// Keeps the low byte of the sum: for i = 2 and seed 0x10, 0x76 + 0x10 gives 0x86.
constexpr uint8_t secretLinear (std::size_t i, uint8_t seed) noexcept
{
    return uint8_t (0x3B * i + seed);
}

// For i = 2 and seed 0x10: 0x74 + 0x70 + 0x5A = 0x13E, whose low byte is 0x3E.
constexpr uint8_t secretQuadratic (std::size_t i, uint8_t seed) noexcept
{
    return uint8_t (0x1D * i * i + 0x07 * std::size_t (seed) + 0x5A);
}

// `perFileSecret` scans this table in order, so only the first record with a given name could ever
// match.
constexpr SecretRecord secretTable[] = {
    { "common1", 0x15, 47, {
        0x99, 0x6D, 0xBF, 0x60, 0xF3, 0xBB, 0x16, 0xEF, 0x98, 0x54, 0x71, 0x4D, 0x86, 0x5A, 0x18, 0x94,
        0x5C, 0xE0, 0xA2, 0x83, 0xE5, 0x60, 0xBC, 0xCF, 0xF0, 0x4F, 0xCB, 0xAC, 0x10, 0xD3, 0x42, 0x99,
        0xEA, 0xAF, 0x67, 0xF6, 0xB0, 0xF3, 0x30, 0x15, 0x4E, 0x89, 0x27, 0xD7, 0x36, 0x52, 0x49, 0x61,
        0xDE, 0x64, 0x00, 0x49, 0x70, 0x9F, 0xF0, 0x75, 0x9A, 0xF4, 0x7C, 0xF4, 0x6E, 0x93, 0x24, 0xA4,
    } },
    { "table", 0x90, 61, {
        0xA3, 0xFD, 0xC2, 0x76, 0x45, 0x96, 0x9A, 0xC3, 0x94, 0x92, 0x07, 0xBB, 0xF0, 0xC5, 0xFC, 0xF3,
        0x71, 0x27, 0x1A, 0x88, 0xF9, 0x25, 0xFD, 0xDE, 0xA9, 0x12, 0x67, 0x4C, 0x20, 0xD1, 0x28, 0xFD,
        0x84, 0xE4, 0x6B, 0xFE, 0xB4, 0x3B, 0xC3, 0x26, 0x3E, 0xF5, 0x7A, 0xAC, 0x78, 0x10, 0x92, 0xDB,
        0x8A, 0xCE, 0x2C, 0xE9, 0x27, 0xDA, 0xCB, 0x9F, 0x9E, 0xDC, 0xC4, 0xFC, 0x2B, 0x35, 0x42, 0xF8,
    } },
    { "common2", 0x7C, 55, {
        0x99, 0x27, 0x94, 0x98, 0xD4, 0x13, 0x50, 0x0C, 0xE4, 0x15, 0x92, 0x31, 0x7E, 0xE9, 0x67, 0x8F,
        0xA0, 0x4D, 0x92, 0x04, 0x78, 0xC4, 0x47, 0x26, 0xB1, 0xF0, 0x49, 0x8B, 0x19, 0x72, 0xE2, 0x64,
        0x43, 0x49, 0xC1, 0x6B, 0x2B, 0x9A, 0x58, 0x03, 0x14, 0xE0, 0x86, 0x26, 0xD5, 0x91, 0x28, 0x96,
        0x0A, 0x22, 0xB5, 0x6E, 0x50, 0x17, 0x86, 0x3A, 0x75, 0xDE, 0xF3, 0xB7, 0xE1, 0xD3, 0x30, 0xDF,
    } },
    { "style", 0x12, 47, {
        0xE8, 0x99, 0x9B, 0x21, 0x77, 0xC3, 0xCC, 0x84, 0xAB, 0x6D, 0x0D, 0x32, 0xCE, 0xB5, 0x32, 0xA3,
        0x6D, 0x09, 0xFC, 0xA7, 0xE5, 0x00, 0xA3, 0xB7, 0xDF, 0x32, 0x33, 0x16, 0x1D, 0xB8, 0x06, 0xF3,
        0xED, 0xD1, 0x7C, 0x87, 0xD0, 0x48, 0xDF, 0x4D, 0x68, 0xAE, 0x25, 0xDA, 0x27, 0x69, 0x4F, 0x66,
        0x3C, 0x84, 0xD3, 0x03, 0xE8, 0x70, 0xED, 0x4E, 0xAC, 0x17, 0x80, 0x70, 0x9E, 0x08, 0x49, 0x70,
    } },
    { "sec1", 0xC9, 45, {
        0x47, 0xB2, 0x21, 0xF4, 0x6C, 0x69, 0x9D, 0x63, 0x96, 0xB4, 0x72, 0xBA, 0xF5, 0x73, 0x3A, 0x21,
        0xFB, 0x13, 0x3C, 0xE5, 0x61, 0x1C, 0x55, 0xF7, 0x64, 0x49, 0xC0, 0x20, 0xCC, 0x36, 0x2B, 0x2F,
        0xBE, 0x39, 0x66, 0x12, 0xF3, 0xCF, 0xB1, 0xCA, 0x64, 0x4A, 0xEE, 0xA2, 0x82, 0x3C, 0xE3, 0x9A,
        0xCF, 0x8B, 0x7B, 0xAB, 0x72, 0x48, 0x2C, 0x5C, 0x43, 0x25, 0x13, 0x14, 0x10, 0x92, 0x80, 0xF5,
    } },
    { "paramAtt", 0x4F, 49, {
        0xF4, 0x16, 0x1E, 0xD3, 0x3A, 0x43, 0x75, 0x9B, 0xB4, 0x9A, 0x08, 0xDB, 0xA7, 0x89, 0x00, 0x98,
        0x2B, 0x2B, 0x7E, 0xA0, 0x5B, 0x7C, 0x4A, 0xB0, 0x46, 0x6C, 0x69, 0xC1, 0xE8, 0x48, 0x2F, 0x35,
        0x16, 0x62, 0x2F, 0x0F, 0x82, 0x67, 0x74, 0xC1, 0x73, 0x72, 0xC1, 0xEE, 0x8B, 0x78, 0xBF, 0xBE,
        0xBF, 0xD4, 0x81, 0xE6, 0xDA, 0x55, 0x0B, 0x35, 0x3F, 0x0A, 0x31, 0x85, 0x51, 0x4F, 0x4E, 0x59,
    } },
    { "sec2", 0x9E, 50, {
        0x48, 0x59, 0x59, 0x83, 0xC9, 0x19, 0xF0, 0x4D, 0xA7, 0x40, 0xB3, 0x12, 0xDF, 0x7D, 0x42, 0x47,
        0xCE, 0xA2, 0x97, 0x2F, 0xA5, 0xF5, 0x71, 0x46, 0xFB, 0x22, 0xB2, 0xA5, 0x2E, 0xD6, 0x7C, 0x0D,
        0x13, 0x4B, 0xAC, 0xFB, 0xB7, 0x86, 0x5B, 0x1F, 0x74, 0x79, 0xE4, 0x8E, 0x0B, 0xDA, 0x6D, 0xCA,
        0x47, 0x62, 0x46, 0xAD, 0xA9, 0x5A, 0x6A, 0xED, 0x1F, 0xD4, 0x60, 0x18, 0xAA, 0x10, 0x3C, 0xE9,
    } },
    { "paramRel", 0x89, 43, {
        0xDE, 0xCE, 0x0A, 0x52, 0xF6, 0x06, 0xAA, 0xD4, 0x13, 0x9E, 0xFB, 0x84, 0x5E, 0xF7, 0xE7, 0x29,
        0x4D, 0x92, 0x20, 0x71, 0x19, 0x08, 0x24, 0x87, 0x14, 0xF8, 0x74, 0x1A, 0x2C, 0x0A, 0x17, 0x08,
        0xB3, 0x06, 0x65, 0x1C, 0x6A, 0x51, 0xBD, 0xA5, 0xC6, 0x4A, 0xEE, 0xDE, 0xE1, 0xC1, 0x3B, 0xBB,
        0x85, 0xA9, 0x5F, 0x82, 0x26, 0x58, 0x58, 0xF3, 0x34, 0xA1, 0xEC, 0xB7, 0xEE, 0xB2, 0xA5, 0xD4,
    } },
};

// Rebuilds a piece into `out` (zero-filled by the caller) and returns its length. The stored
// bytes are read through a volatile pointer so that the compiler cannot fold the plain text
// into the program as constants.
template <std::size_t N>
std::size_t buildPiece (const uint8_t (&stored)[N], const PieceMix& mix, char (&out)[N]) noexcept
{
    const volatile uint8_t* source = stored;
    std::size_t length = 0;
    // Bounded by N: a piece whose bytes never rebuild to zero fills the whole buffer, and N is
    // returned.
    for (; length < N; ++length)
    {
        const std::size_t i = length;
        // Both masks are cut to a byte before the XOR, like the stored bytes they undo.
        const auto quadratic = uint8_t (mix.qa * i * i + mix.qb * i + mix.qc);
        const auto linear = uint8_t (mix.la * i + mix.lb);
        const auto c = char (source[i] ^ quadratic ^ linear);
        // A zero ends the piece, so a piece's text can never contain a zero character.
        if (c == 0)
            break;
        out[i] = c;
    }
    return length;
}

// Copies `count` bytes into `text` at `offset` and returns the offset after them.
std::size_t put (std::vector<uint8_t>& text, std::size_t offset, const void* bytes, std::size_t count) noexcept
{
    // Empty copies are skipped, so a null source (a null secret has length 0) never reaches
    // memcpy. The caller must have sized `text` to hold offset + count.
    if (count > 0)
        std::memcpy (text.data() + offset, bytes, count);
    return offset + count;
}

void wipe (std::vector<uint8_t>& text) noexcept
{
    // Wipes `size()` bytes only, which is enough because each vector here is sized once and never
    // grows.
    secureWipe (text.data(), text.size());
}

// Lets a FileHandle close its file on each early return; `writeResourceFile` releases it so that
// it can read fclose's result itself.
struct FileCloser
{
    void operator() (std::FILE* file) const noexcept { std::fclose (file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
} // namespace

void deriveKey (const char* secret, uint8_t (&key)[chacha20KeySize])
{
    char pieceA[sizeof (pieceAStored)] {};
    char pieceB[sizeof (pieceBStored)] {};
    const auto lengthA = buildPiece (pieceAStored, pieceAMix, pieceA);
    const auto lengthB = buildPiece (pieceBStored, pieceBMix, pieceB);
    // A null secret contributes no bytes, so the joined text then starts with the separator.
    const auto secretLength = secret != nullptr ? std::strlen (secret) : 0;

    // Sized once, so no reallocation leaves an unwiped copy behind.
    std::vector<uint8_t> joined (secretLength + 1 + lengthA + 1 + lengthB);
    auto offset = put (joined, 0, secret, secretLength);
    offset = put (joined, offset, "|", 1);
    offset = put (joined, offset, pieceA, lengthA);
    offset = put (joined, offset, "|", 1);
    put (joined, offset, pieceB, lengthB);

    sha256 (joined.data(), joined.size(), key);

    wipe (joined);
    secureWipe (pieceA, sizeof (pieceA));
    secureWipe (pieceB, sizeof (pieceB));
}

// Piece C is followed directly by the file name, with no separator between them.
void deriveNonce (const std::string& fileName, uint8_t (&nonce)[chacha20NonceSize])
{
    char pieceC[sizeof (pieceCStored)] {};
    const auto lengthC = buildPiece (pieceCStored, pieceCMix, pieceC);

    // Callers pass only the file name, so renaming a file changes its nonce and its content no
    // longer deciphers under the new name.
    std::vector<uint8_t> joined (lengthC + fileName.size());
    put (joined, put (joined, 0, pieceC, lengthC), fileName.data(), fileName.size());

    uint8_t digest[sha256DigestSize];
    sha256 (joined.data(), joined.size(), digest);
    // Only the first 12 of the 32 digest bytes form the nonce; the whole digest is wiped below.
    std::memcpy (nonce, digest, chacha20NonceSize);

    wipe (joined);
    secureWipe (pieceC, sizeof (pieceC));
    secureWipe (digest, sizeof (digest));
}

bool perFileSecret (const std::string& baseName, char (&buffer)[secretBufferSize])
{
    // Zero-filling first keeps the text terminated and leaves an empty text for an unknown name.
    std::fill (std::begin (buffer), std::end (buffer), '\0');

    for (const auto& record : secretTable)
    {
        if (baseName != record.name)
            continue;

        const volatile uint8_t* source = record.stored;
        // Caps the secret at 64 characters, so buffer[64] keeps the zero written above.
        const std::size_t length = std::min<std::size_t> (record.length, secretBufferSize - 1);
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = char (source[i] ^ secretLinear (i, record.seed) ^ secretQuadratic (i, record.seed));
        return true;
    }

    return false;
}

// For example "models\\sub/common1.bin" gives "common1.bin", and a path that ends in a separator
// gives an empty name.
std::string resourceFileName (const std::string& path)
{
    const auto separator = path.find_last_of ("/\\");
    return separator == std::string::npos ? path : path.substr (separator + 1);
}

// Only the last extension is removed: "a/common1.onnx.bin" gives "common1.onnx", and ".hidden"
// gives an empty name.
std::string resourceBaseName (const std::string& path)
{
    auto name = resourceFileName (path);
    const auto dot = name.rfind ('.');
    if (dot != std::string::npos)
        name.erase (dot);
    return name;
}

ResourceData readResourceFile (const std::string& path, const char* secret, std::string* failure)
{
    // Records the reason only when the caller asked for one, and always returns an empty result.
    const auto fail = [failure] (std::string why) -> ResourceData {
        if (failure != nullptr)
            *failure = std::move (why);
        return {};
    };

    // The size is a signed 32-bit count: anything larger is refused rather than truncated.
    std::string content;
    std::string reason;
    auto status = platform::FileReadStatus::failed;
    try
    {
        status = platform::readRegularFile (path, std::size_t (INT32_MAX), content, reason);
    }
    catch (const std::bad_alloc&)
    {
        // Reading into `content` can throw when memory runs out; that is reported like any other
        // failure.
        return fail ("cannot be read: not enough memory");
    }
    switch (status)
    {
        case platform::FileReadStatus::read: break;
        case platform::FileReadStatus::missing: return fail ("is missing");
        case platform::FileReadStatus::notRegular:
        case platform::FileReadStatus::tooLarge:
            // "it is a folder, not a file", "it is larger than ...": the path takes the pronoun's place.
            return fail (reason.rfind ("it ", 0) == 0 ? reason.substr (3) : reason);
        case platform::FileReadStatus::failed: return fail ("cannot be read (" + reason + ")");
    }

    // At least the signature and one byte, which is 9 bytes: an 8-byte file gives "holds 8 bytes,
    // too few for a model file".
    if (content.size() < sizeof (resourceSignature) + 1)
        return fail ("holds " + std::to_string (content.size()) + (content.size() == 1 ? " byte" : " bytes")
                     + ", too few for a model file");
    if (std::memcmp (content.data(), resourceSignature, sizeof (resourceSignature)) != 0)
        return fail ("is not a model file (it does not begin with the model files' signature)");

    const auto payloadSize = content.size() - sizeof (resourceSignature);
    // Allocated with nothrow so that a lack of memory becomes a reported failure and not an
    // exception.
    std::unique_ptr<uint8_t[]> payload (new (std::nothrow) uint8_t[payloadSize]);
    if (payload == nullptr)
        return fail ("cannot be read: not enough memory");
    std::memcpy (payload.get(), content.data() + sizeof (resourceSignature), payloadSize);
    // Drops the file's copy of the bytes once the payload holds them.
    content = std::string();

    uint8_t key[chacha20KeySize];
    uint8_t nonce[chacha20NonceSize];
    try
    {
        // `deriveKey` and `deriveNonce` allocate their joined texts, so either can throw
        // bad_alloc.
        deriveKey (secret, key);
        deriveNonce (resourceFileName (path), nonce);
    }
    catch (const std::bad_alloc&)
    {
        secureWipe (key, sizeof (key));
        return fail ("cannot be read: not enough memory");
    }

    // Counter 1 matches `encipherResource`. XOR with the same stream is its own inverse, so this
    // step deciphers.
    chacha20Xor (payload.get(), payloadSize, key, nonce, 1);
    secureWipe (key, sizeof (key));

    // Cannot overflow: the file was limited to INT32_MAX bytes, and the payload is 8 bytes fewer.
    return { std::move (payload), int32_t (payloadSize) };
}

std::vector<uint8_t> encipherResource (const std::string& fileName, const char* secret,
                                       const std::vector<uint8_t>& modelBytes)
{
    // Sized once for the signature and the model; `put` writes into it without growing it.
    std::vector<uint8_t> content (sizeof (resourceSignature) + modelBytes.size());
    put (content, put (content, 0, resourceSignature, sizeof (resourceSignature)), modelBytes.data(), modelBytes.size());

    uint8_t key[chacha20KeySize];
    uint8_t nonce[chacha20NonceSize];
    deriveKey (secret, key);
    deriveNonce (resourceFileName (fileName), nonce);
    // Only the model part is XORed; the signature stays readable so that the reader can check it.
    chacha20Xor (content.data() + sizeof (resourceSignature), modelBytes.size(), key, nonce, 1);
    secureWipe (key, sizeof (key));

    return content;
}

// The limits mirror the reader's: an empty model would give an 8-byte file, and more than
// INT32_MAX - 8 bytes would give a file the reader refuses as too large.
bool writeResourceFile (const std::string& path, const std::vector<uint8_t>& modelBytes)
{
    // A file the reader would refuse is not written at all.
    if (modelBytes.empty() || modelBytes.size() > std::size_t (INT32_MAX) - sizeof (resourceSignature))
        return false;

    char secret[secretBufferSize];
    // The secret comes from the base name: "out/common1.bin" selects the record named "common1".
    if (! perFileSecret (resourceBaseName (path), secret))
    {
        secureWipe (secret, sizeof (secret));
        return false;
    }

    std::vector<uint8_t> content;
    try
    {
        content = encipherResource (path, secret, modelBytes);
    }
    catch (...)
    {
        secureWipe (secret, sizeof (secret));
        throw;
    }
    secureWipe (secret, sizeof (secret));

    // "wb" truncates a file that already exists at the path.
    FileHandle file (std::fopen (path.c_str(), "wb"));
    if (file == nullptr)
        return false;

    const bool written = std::fwrite (content.data(), 1, content.size(), file.get()) == content.size();
    // Released so that the handle does not close the file a second time; fclose is checked because
    // flushing the buffered bytes can still fail.
    const bool closed = std::fclose (file.release()) == 0;
    if (! (written && closed))
    {
        // Removes the partly written file, so a failure leaves no file behind.
        std::remove (path.c_str());
        return false;
    }
    return true;
}
} // namespace Pellucida
