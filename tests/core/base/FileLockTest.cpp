// The lock file that saving processes take turns with: created 0600 when missing, opened only
// for reading (so a lock file the user may read but not write still serves), a lock held
// elsewhere told apart from a lock file that cannot be opened, and a folder, a pipe or a socket
// in its place never waited on.
#include "platform/FileLock.h"
#include "tests/support/FileModesApply.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

using Pellucida::platform::ExclusiveFileLock;
namespace fs = std::filesystem;

namespace
{
struct ScratchFolder
{
    fs::path path = fs::temp_directory_path() / ("pellucida-lock-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));
    ScratchFolder() { fs::create_directories (path); }
    ~ScratchFolder() { fs::remove_all (path); }
    static inline int counter = 0;
};

enum class Outcome
{
    held,
    busy,
    refused,
    notAFile,
};

std::ostream& operator<< (std::ostream& out, Outcome outcome)
{
    const char* names[] = { "held", "busy", "refused", "not a file" };
    return out << names[static_cast<int> (outcome)];
}

/** A socket bound to `path`, left in place. Bound by its name in its folder, in a child process
    (the folder's full path may be longer than a socket address holds). */
void bindSocket (const fs::path& path)
{
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto name = path.filename().string();
        if (name.size() >= sizeof (address.sun_path) || ::chdir (path.parent_path().c_str()) != 0)
            _exit (1);
        std::strcpy (address.sun_path, name.c_str());
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        _exit (fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "no socket";
    ASSERT_TRUE (fs::is_socket (path));
}

/** The lock taken in a child process in which file modes apply even to root, as they do to the
    user a host runs as. Exit 9: the mode did not refuse a read-write open there, so the case
    would show nothing. A child held up for seconds is ended (no outcome). */
std::optional<Outcome> lockInChild (const fs::path& lockFile, bool modeRefusesWriting)
{
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
    {
        if (! Pellucida::test::makeFileModesApply())
            _exit (8);
        if (modeRefusesWriting)
        {
            const int fd = ::open (lockFile.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                _exit (9);
        }
        alarm (5);
        const ExclusiveFileLock lock (lockFile.string(), std::chrono::milliseconds (0));
        _exit (lock.isHeld() ? 0 : lock.wasBusy() ? 1 : lock.wasNotAFile() ? 3 : 2);
    }
    int status = 0;
    if (waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return std::nullopt;
    switch (WEXITSTATUS (status))
    {
        case 0: return Outcome::held;
        case 1: return Outcome::busy;
        case 2: return Outcome::refused;
        case 3: return Outcome::notAFile;
        default: ADD_FAILURE() << "the child could not set up the case (exit " << WEXITSTATUS (status) << ")"; return std::nullopt;
    }
}
} // namespace

TEST (FileLock, WhatALockFileAllows)
{
    struct Case
    {
        const char* what;
        std::function<void (const fs::path&)> prepare;
        bool modeRefusesWriting;
        Outcome expected;
    };
    const Case cases[] = {
        { "missing", [] (const fs::path&) {}, false, Outcome::held },
        { "0600", [] (const fs::path& f) { std::ofstream { f }; fs::permissions (f, fs::perms::owner_read | fs::perms::owner_write); },
          false, Outcome::held },
        // Left read-only (by the user, or by a host once run as another user): flock needs no more.
        { "0400", [] (const fs::path& f) { std::ofstream { f }; fs::permissions (f, fs::perms::owner_read); }, true, Outcome::held },
        { "0000", [] (const fs::path& f) { std::ofstream { f }; fs::permissions (f, fs::perms::none); }, false, Outcome::refused },
        { "a symbolic link", [] (const fs::path& f) { std::ofstream { f.string() + ".real" }; fs::create_symlink (f.string() + ".real", f); },
          false, Outcome::notAFile },
        // Something that is no file is never opened in a way that waits (opening a pipe for
        // reading waits for a writer), and is no lock.
        { "a folder", [] (const fs::path& f) { fs::create_directory (f); }, false, Outcome::notAFile },
        { "a pipe", [] (const fs::path& f) { ASSERT_EQ (mkfifo (f.c_str(), 0600), 0); }, false, Outcome::notAFile },
        { "a socket", [] (const fs::path& f) { bindSocket (f); }, false, Outcome::notAFile },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder folder;
        const auto lockFile = folder.path / "prefs.lock";
        c.prepare (lockFile);
        EXPECT_EQ (lockInChild (lockFile, c.modeRefusesWriting), c.expected);
        if (std::string (c.what) == "missing")
        {
            ASSERT_TRUE (fs::is_regular_file (lockFile));
            EXPECT_EQ (fs::status (lockFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST (FileLock, ALockHeldElsewhereIsBusyUntilReleased)
{
    ScratchFolder folder;
    const auto lockFile = (folder.path / "prefs.lock").string();
    {
        // Another open of the file stands for another process: flock's lock belongs to the open.
        const ExclusiveFileLock other (lockFile, std::chrono::milliseconds (0));
        ASSERT_TRUE (other.isHeld());
        const ExclusiveFileLock mine (lockFile, std::chrono::milliseconds (0));
        EXPECT_FALSE (mine.isHeld());
        EXPECT_TRUE (mine.wasBusy());
    }
    const ExclusiveFileLock mine (lockFile, std::chrono::milliseconds (0));
    EXPECT_TRUE (mine.isHeld());
    EXPECT_FALSE (mine.wasBusy());
}
