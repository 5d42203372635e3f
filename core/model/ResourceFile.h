#pragma once

#include "core/model/ChaCha20.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Pellucida
{
/** The bytes every resource file starts with; the enciphered model follows them directly. */
constexpr uint8_t resourceSignature[8] = { 0x71, 0x54, 0x62, 0x4F, 0x46, 0x62, 0x36, 0x01 };

/** Size of the buffer `perFileSecret` writes into: up to 64 characters and a terminating zero. */
constexpr std::size_t secretBufferSize = 65;

/** A deciphered model: `data` is null and `size` 0 when the file could not be read. */
struct ResourceData
{
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
};

/** Reads and deciphers one resource file. Every failure (missing file, not a regular file,
    unreadable, fewer than 9 bytes, more than 2^31 - 1 bytes, wrong signature, no memory) gives an
    empty result, and, when `failure` is given, what is wrong in words that follow the file's
    path in a message ("is missing", "is a folder, not a file", "holds 4 bytes, too few for a
    model file", ...). A pipe, a socket or a device at the path is never opened, so the read never
    waits. Nothing checks the deciphered bytes: a wrong secret gives bytes the model loader
    rejects. A null secret counts as an empty one. The caller owns the returned bytes. */
ResourceData readResourceFile (const std::string& path, const char* secret, std::string* failure = nullptr);

/** Writes the secret for a file's base name (for example "common1") with a terminating zero.
    An unknown name writes an empty text and returns false. The caller wipes the buffer once
    it is done with it (`secureWipe`, core/model/SecureWipe.h). */
bool perFileSecret (const std::string& baseName, char (&buffer)[secretBufferSize]);

/** The 32-byte key: SHA-256 of secret + "|" + piece A + "|" + piece B. */
void deriveKey (const char* secret, uint8_t (&key)[chacha20KeySize]);

/** The 12-byte nonce: the first 12 bytes of SHA-256 of piece C + fileName. */
void deriveNonce (const std::string& fileName, uint8_t (&nonce)[chacha20NonceSize]);

/** The part of a path after its last '/' or '\', or the whole path when it has neither. */
std::string resourceFileName (const std::string& path);

/** The file name of a path without its extension (from its last '.'): the name that selects
    the file's secret. */
std::string resourceBaseName (const std::string& path);

/** The whole content of a resource file for `modelBytes`: the signature followed by the model
    enciphered as `readResourceFile` deciphers it when the file is named `fileName` (any folder
    part of `fileName` is ignored). */
std::vector<uint8_t> encipherResource (const std::string& fileName, const char* secret,
                                       const std::vector<uint8_t>& modelBytes);

/** Enciphers `modelBytes` with the secret of the path's base name and writes the file.
    Returns false, leaving no file behind, when the base name has no secret, the model is
    empty or too large for a resource file, or the file cannot be written completely. */
bool writeResourceFile (const std::string& path, const std::vector<uint8_t>& modelBytes);
} // namespace Pellucida
