/*
 * Tests reading and writing of model resource files, each an eight-byte signature followed by a
 * payload enciphered with ChaCha20. The key comes from a secret and the nonce from the file name
 * without its folder. Each fixture test writes bytes into its own temporary folder and reads them
 * back through readResourceFile, which returns the deciphered payload, or nothing plus a reason.
 * The tests cover refusals of short, unsigned, oversized and non-regular files, the key-stream
 * block the payload starts at, and how name, folder and secret change the result. They also check
 * that per-name secrets exist only for the known base names.
 */
#include "core/model/ResourceFile.h"
#include "tests/support/PipeWatchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Pellucida;

namespace
{
// The base names that have their own secrets; the tests loop over all of them, and the secret
// tests expect each to give a distinct, non-empty secret.
const char* const baseNames[] = { "common1", "table", "common2", "style", "sec1", "paramAtt", "sec2", "paramRel" };

std::vector<uint8_t> signatureBytes()
{
    return { std::begin (resourceSignature), std::end (resourceSignature) };
}

// Byte i is (i * 37 + 11) modulo 256, so payloads are fixed and varied: 11, 48, 85, and byte 7 is
// 270, stored as 14.
std::vector<uint8_t> sampleModel (std::size_t size)
{
    std::vector<uint8_t> bytes (size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t (i * 37 + 11);
    return bytes;
}

// Copies the returned buffer so results compare by content; a null result of size 0 gives an empty
// vector.
std::vector<uint8_t> resultBytes (const ResourceData& result)
{
    return { result.data.get(), result.data.get() + result.size };
}

// Reads the whole file as raw bytes, signature included.
std::vector<uint8_t> fileBytes (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The key stream the reader should apply for (secret, file name), counter 1 onwards.
std::vector<uint8_t> keyStream (const char* secret, const std::string& fileName, std::size_t size)
{
    // Enciphering zeros by XOR leaves the raw key stream, so plain ^ stream is what an enciphered
    // payload looks like; counter 1 skips the first 64-byte block.
    uint8_t key[chacha20KeySize];
    uint8_t nonce[chacha20NonceSize];
    deriveKey (secret, key);
    deriveNonce (fileName, nonce);
    std::vector<uint8_t> stream (size, 0);
    chacha20Xor (stream.data(), stream.size(), key, nonce, 1);
    return stream;
}

std::string secretFor (const std::string& baseName)
{
    // A false return fails the test, but the buffer is still returned as a string.
    char buffer[secretBufferSize];
    EXPECT_TRUE (perFileSecret (baseName, buffer)) << baseName;
    return buffer;
}

class ResourceFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name plus the process id gives each test and each run its own folder;
        // remove_all first clears one left behind by a run that did not tear down.
        folder = fs::temp_directory_path()
                 / ("pellucida-resources-" + std::string (info->name()) + "-" + std::to_string (::getpid()));
        fs::remove_all (folder);
        fs::create_directories (folder);
    }

    void TearDown() override { fs::remove_all (folder); }

    // Creates parent folders so that names with a subfolder, such as sub/style.rsc, can be
    // written; returns the full path.
    fs::path write (const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const auto path = folder / name;
        fs::create_directories (path.parent_path());
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
        return path;
    }

    fs::path folder;
};

// Nothing read, and what is wrong in the words the model loading's messages put after the path.
void expectEmpty (const std::string& path, const std::string& failure, const std::string& label)
{
    // Always reads with the secret "secret"; a refused file must give a null buffer, size 0 and
    // exactly the expected reason.
    std::string why;
    const auto result = readResourceFile (path, "secret", &why);
    EXPECT_EQ (result.data, nullptr) << label;
    EXPECT_EQ (result.size, 0) << label;
    EXPECT_EQ (why, failure) << label;
}
} // namespace

TEST_F (ResourceFileTest, RefusesFilesWithoutPayloadOrSignature)
{
    // wrongFirst is the signature plus one byte but starts wrong; wrongLast differs only in its
    // eighth byte and carries a 100-byte payload, so the whole signature must be compared, not
    // just its start.
    auto wrongFirst = signatureBytes();
    wrongFirst[0] = 0x70;
    wrongFirst.push_back (0x42);
    auto wrongLast = signatureBytes();
    wrongLast[7] = 0x02;
    wrongLast.insert (wrongLast.end(), 100, 0x42);

    const std::string notAModel = "is not a model file (it does not begin with the model files' signature)";
    // A correct signature with no payload is refused as too short, so a file needs at least 9
    // bytes; 5 bytes of signature report their own count.
    const std::tuple<const char*, std::vector<uint8_t>, std::string> cases[] = {
        { "empty", {}, "holds 0 bytes, too few for a model file" },
        { "part of the signature", std::vector<uint8_t> (resourceSignature, resourceSignature + 5), "holds 5 bytes, too few for a model file" },
        { "signature only", signatureBytes(), "holds 8 bytes, too few for a model file" },
        { "wrong first byte", wrongFirst, notAModel },
        { "wrong last signature byte", wrongLast, notAModel },
    };

    for (const auto& [label, bytes, failure] : cases)
        expectEmpty (write ("style.rsc", bytes).string(), failure, label);
}

// Whatever stands in a model file's place: a pipe or a device is never opened, so the read never
// waits for a writer that does not come.
TEST_F (ResourceFileTest, RefusesMissingFilesFoldersAndPipes)
{
    const auto pipe = (folder / "style.rsc").string();
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    // If the read blocks on the pipe, the watchdog fires after two seconds; fired() is checked
    // last.
    const test::PipeWatchdog watchdog (pipe, std::chrono::seconds (2));

    expectEmpty ((folder / "missing.rsc").string(), "is missing", "missing file");
    expectEmpty ((folder / "missing" / "style.rsc").string(), "is missing", "missing folder");
    expectEmpty (folder.string(), "is a folder, not a file", "folder");
    expectEmpty (pipe, "is a pipe, not a file", "pipe");
    expectEmpty ("/dev/zero", "is a device, not a file", "device");
    EXPECT_FALSE (watchdog.fired()) << "the read waited on the pipe";
}

// The size is a signed 32-bit count; a larger file must not be read as its size modulo 2^32.
TEST_F (ResourceFileTest, RefusesFilesBeyondTheSizeLimit)
{
    auto bytes = signatureBytes();
    bytes.resize (100, 0x42);
    const auto path = write ("style.rsc", bytes);
    // The file grows to 2^32 + 100 = 4294967396 bytes; taken modulo 2^32 that is 100, a size that
    // would pass.
    ASSERT_EQ (::truncate (path.c_str(), (off_t (1) << 32) + 100), 0); // sparse: takes no space

    expectEmpty (path.string(), "is larger than 2147483647 bytes", "4 GiB + 100 bytes");
}

// The payload starts at block 1 of the key stream, not block 0.
TEST_F (ResourceFileTest, DeciphersThePayloadFromBlockOne)
{
    // One byte is the smallest payload; 200 bytes span four 64-byte blocks, so a wrong starting
    // counter shows throughout.
    for (const std::size_t payloadSize : { std::size_t (1), std::size_t (200) })
    {
        const auto plain = sampleModel (payloadSize);
        // The enciphered payload is built by hand from the key stream rather than by
        // encipherResource, so the reader is checked against the cipher directly.
        const auto stream = keyStream ("secret", "style.rsc", payloadSize);
        auto bytes = signatureBytes();
        for (std::size_t i = 0; i < payloadSize; ++i)
            bytes.push_back (uint8_t (plain[i] ^ stream[i]));

        const auto result = readResourceFile (write ("style.rsc", bytes).string(), "secret");
        ASSERT_EQ (result.size, int32_t (payloadSize));
        EXPECT_EQ (resultBytes (result), plain) << payloadSize << " bytes";
    }
}

// The nonce comes from the file name alone: another name deciphers differently, another
// folder or separator style does not.
TEST_F (ResourceFileTest, NonceDependsOnTheFileNameOnly)
{
    const auto content = encipherResource ("style.rsc", "secret", sampleModel (100));
    const auto original = resultBytes (readResourceFile (write ("style.rsc", content).string(), "secret"));
    ASSERT_EQ (original, sampleModel (100));

    // The same bytes under another name use another nonce: the size is kept but the content
    // differs.
    const auto renamed = resultBytes (readResourceFile (write ("table.rsc", content).string(), "secret"));
    ASSERT_EQ (renamed.size(), original.size());
    EXPECT_NE (renamed, original);

    const auto moved = write ("sub/style.rsc", content);
    EXPECT_EQ (resultBytes (readResourceFile (moved.string(), "secret")), original);

    // On this system the file is literally named sub\style.rsc inside the folder; the backslash
    // must still count as a separator, leaving style.rsc as the name.
    const auto backslashed = (folder / "sub").string() + "\\style.rsc";
    std::filesystem::copy_file (moved, backslashed);
    EXPECT_EQ (resultBytes (readResourceFile (backslashed, "secret")), original);
}

TEST_F (ResourceFileTest, WrongSecretGivesOtherBytes)
{
    const auto path = write ("style.rsc", encipherResource ("style.rsc", "secret", sampleModel (100)));
    // A secret differing only in one letter's case gives another key; the length is unchanged
    // because the cipher only XORs.
    const auto result = readResourceFile (path.string(), "secreT");
    ASSERT_EQ (result.size, 100);
    EXPECT_NE (resultBytes (result), sampleModel (100));
}

TEST_F (ResourceFileTest, WrittenFilesReadBackForEveryName)
{
    for (const auto* name : baseNames)
    {
        // Sizes differ by name (1000 plus the name's length), so no two files are the same.
        const auto model = sampleModel (1000 + std::strlen (name));
        const auto path = folder / (std::string (name) + ".rsc");
        ASSERT_TRUE (writeResourceFile (path.string(), model)) << name;

        const auto stored = fileBytes (path);
        // The stored file is the eight signature bytes followed by a payload as long as the model.
        ASSERT_EQ (stored.size(), model.size() + 8) << name;
        EXPECT_TRUE (std::equal (stored.begin(), stored.begin() + 8, resourceSignature)) << name;
        EXPECT_FALSE (std::equal (model.begin(), model.end(), stored.begin() + 8)) << name << " is not enciphered";

        const auto own = readResourceFile (path.string(), secretFor (name).c_str());
        EXPECT_EQ (resultBytes (own), model) << name;

        // Under another file's secret the same file gives other bytes.
        const auto other = readResourceFile (path.string(), secretFor (name == baseNames[0] ? baseNames[1] : baseNames[0]).c_str());
        EXPECT_NE (resultBytes (other), model) << name;
    }
}

TEST_F (ResourceFileTest, WriteRefusesWhatCannotBeRead)
{
    // A base name with no secret, or an empty payload, is refused and leaves no file behind.
    EXPECT_FALSE (writeResourceFile ((folder / "unknown.rsc").string(), sampleModel (10)));
    EXPECT_FALSE (fs::exists (folder / "unknown.rsc"));

    EXPECT_FALSE (writeResourceFile ((folder / "style.rsc").string(), {}));
    EXPECT_FALSE (fs::exists (folder / "style.rsc"));

    // A file in a folder that does not exist must also be refused.
    EXPECT_FALSE (writeResourceFile ((folder / "no-such-folder" / "style.rsc").string(), sampleModel (10)));
}

TEST (ResourceFileSecrets, KnownNamesHaveDistinctSecrets)
{
    std::set<std::string> seen;
    for (const auto* name : baseNames)
    {
        char buffer[secretBufferSize];
        // Filling with 'x' first means a missing terminator shows as a length equal to the buffer
        // size.
        std::memset (buffer, 'x', sizeof (buffer));
        ASSERT_TRUE (perFileSecret (name, buffer)) << name;

        const auto length = strnlen (buffer, sizeof (buffer));
        EXPECT_GT (length, 0u) << name;
        EXPECT_LT (length, sizeof (buffer)) << name << " is not terminated";
        // insert returns false for a repeat, catching two names that share a secret.
        EXPECT_TRUE (seen.insert (std::string (buffer, length)).second) << name << " repeats a secret";
    }
}

TEST (ResourceFileSecrets, UnknownNamesGiveAnEmptySecret)
{
    // Matching is exact: wrong case, an extension or a prefix of a known name all count as
    // unknown.
    for (const auto* name : { "", "unknown", "Common1", "common1.rsc", "common" })
    {
        char buffer[secretBufferSize];
        std::memset (buffer, 'x', sizeof (buffer));
        EXPECT_FALSE (perFileSecret (name, buffer)) << name;
        // The buffer is cleared even on failure, so the caller never sees the 'x' fill.
        EXPECT_EQ (buffer[0], '\0') << name;
    }
}

TEST (ResourceFileSecrets, KeyAndNonceFollowTheirInputs)
{
    uint8_t keyA[chacha20KeySize], keyB[chacha20KeySize], keyEmpty[chacha20KeySize], keyNull[chacha20KeySize];
    deriveKey ("secret", keyA);
    deriveKey ("secret", keyB);
    EXPECT_EQ (std::memcmp (keyA, keyB, sizeof (keyA)), 0);
    deriveKey ("secreT", keyB);
    EXPECT_NE (std::memcmp (keyA, keyB, sizeof (keyA)), 0);
    deriveKey ("", keyEmpty);
    // A null secret derives the same key as an empty one.
    deriveKey (nullptr, keyNull);
    EXPECT_EQ (std::memcmp (keyEmpty, keyNull, sizeof (keyEmpty)), 0);

    uint8_t nonceA[chacha20NonceSize], nonceB[chacha20NonceSize];
    deriveNonce ("style.rsc", nonceA);
    deriveNonce ("style.rsd", nonceB);
    // Names differing in a single character give different nonces.
    EXPECT_NE (std::memcmp (nonceA, nonceB, sizeof (nonceA)), 0);
}

TEST (ResourceFileNames, FileAndBaseNames)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "/opt/plug/Contents/Resources/common1.rsc", "common1.rsc", "common1" },
        { "C:\\Plug\\Resources\\paramAtt.rsc", "paramAtt.rsc", "paramAtt" },
        { "mixed/dir\\sec2.rsc", "sec2.rsc", "sec2" },
        { "style.rsc", "style.rsc", "style" },
        { "table", "table", "table" },
        { "dir.d/table", "table", "table" },
        { "a/model.v2.rsc", "model.v2.rsc", "model.v2" },
    };

    for (const auto& [path, fileName, baseName] : cases)
    {
        EXPECT_EQ (resourceFileName (path), fileName) << path;
        EXPECT_EQ (resourceBaseName (path), baseName) << path;
    }
}

TEST (ResourceFileNames, EncipheringIgnoresTheFolder)
{
    const auto model = sampleModel (70);
    // Both separators are stripped, so a path with folders enciphers exactly like its bare file
    // name.
    EXPECT_EQ (encipherResource ("x/y\\style.rsc", "secret", model), encipherResource ("style.rsc", "secret", model));
}
