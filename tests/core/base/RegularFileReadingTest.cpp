// Reading a file from elsewhere: only a regular file is read, never past a limit, and nothing
// that could wait (a pipe with no writer) holds the caller up.
#include "platform/RegularFileReading.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Pellucida::platform;
namespace fs = std::filesystem;

namespace
{
// Makes a per-process temporary folder for one test and removes it with all its contents when the
// test ends; the process id keeps concurrent test runs apart.
struct Scratch
{
    fs::path path = fs::temp_directory_path() / ("pellucida-read-" + std::to_string (::getpid()));
    Scratch() { fs::create_directories (path); }
    ~Scratch() { fs::remove_all (path); }
    // Writes the text to a file in the folder, replacing any earlier one, and returns its path;
    // the stream is a temporary, so it is flushed and closed before the path is returned.
    std::string file (const std::string& name, const std::string& text) const
    {
        std::ofstream (path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};
} // namespace

TEST (RegularFileReading, ReadsAFileWholeUpToTheLimitAndThroughALink)
{
    Scratch scratch;
    const auto exact = scratch.file ("exact", std::string (1000, 'x'));
    // The link points at the file's absolute path; readRegularFile must follow it and read the
    // target.
    fs::create_symlink (exact, scratch.path / "link");

    for (const auto& path : { exact, (scratch.path / "link").string() })
    {
        std::string text, why;
        // A size equal to the limit is accepted: 1000 bytes under a limit of 1000.
        EXPECT_EQ (readRegularFile (path, 1000, text, why), FileReadStatus::read) << path << ": " << why;
        EXPECT_EQ (text, std::string (1000, 'x'));
    }
    std::string text, why;
    // An empty file is still a regular file, so it reads as success with no text.
    EXPECT_EQ (readRegularFile (scratch.file ("empty", ""), 10, text, why), FileReadStatus::read);
    EXPECT_TRUE (text.empty());
}

TEST (RegularFileReading, RefusesWhatIsNoFileOrTooLarge)
{
    Scratch scratch;
    const auto fifo = (scratch.path / "fifo").string();
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    fs::create_symlink (fifo, scratch.path / "link-to-fifo");
    const auto socketPath = (scratch.path / "socket").string();
    const int sock = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", socketPath.c_str());
    // Binding creates the socket's entry at the path, giving a filesystem object that is neither a
    // file nor a pipe.
    ASSERT_EQ (::bind (sock, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    struct Case
    {
        std::string path;
        FileReadStatus expected;
        const char* reason;
    };
    // 1001 bytes is one over the limit; a missing parent folder counts as missing; a link to a
    // pipe is judged by its target; an empty path is missing with its own reason.
    const Case cases[] = {
        { scratch.file ("long", std::string (1001, 'x')), FileReadStatus::tooLarge, "it is larger than 1000 bytes" },
        { (scratch.path / "missing").string(), FileReadStatus::missing, "it does not exist" },
        { (scratch.path / "missing/below").string(), FileReadStatus::missing, "it does not exist" },
        { scratch.path.string(), FileReadStatus::notRegular, "it is a folder, not a file" },
        { fifo, FileReadStatus::notRegular, "it is a pipe, not a file" },
        { (scratch.path / "link-to-fifo").string(), FileReadStatus::notRegular, "it is a pipe, not a file" },
        { socketPath, FileReadStatus::notRegular, "it is a socket, not a file" },
        { "/dev/zero", FileReadStatus::notRegular, "it is a device, not a file" },
        { "", FileReadStatus::missing, "no file name" },
    };
    for (const auto& c : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        // Starting from stale text shows that every refusal clears the output rather than leaving
        // old content behind.
        std::string text = "stale", why;
        EXPECT_EQ (readRegularFile (c.path, 1000, text, why), c.expected) << c.path;
        EXPECT_EQ (why, c.reason) << c.path;
        EXPECT_TRUE (text.empty()) << c.path;
        // Opening a pipe for reading would block until a writer appears, so the two-second bound
        // shows the pipe was never opened.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2)) << c.path << " held the caller up";
    }
    ::close (sock);
}

TEST (RegularFileReading, SizesInWords)
{
    // Exact multiples of 1024 are named in MB or KB; 1000 is below 1024, so it stays in bytes, and
    // a single byte is singular.
    EXPECT_EQ (describeByteCount (1024 * 1024), "1 MB");
    EXPECT_EQ (describeByteCount (4 * 1024 * 1024), "4 MB");
    EXPECT_EQ (describeByteCount (64 * 1024), "64 KB");
    EXPECT_EQ (describeByteCount (1000), "1000 bytes");
    EXPECT_EQ (describeByteCount (1), "1 byte");
}
