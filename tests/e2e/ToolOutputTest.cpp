// The tools that replace a file with their output (pellucida-render, pellucida-editor-shot,
// pellucida-reference), each run as a user runs it in a working folder: what they refuse before
// their work, what a replaced file keeps, and where a relative path leads.
#include "AudioChecks.h"
#include "Artefacts.h"
#include "LinkedBundle.h"
#include "TempFolder.h"

#include "WavFile.h"

#include "tests/support/FolderSnapshot.h"
#include "tests/support/ToolProcess.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
namespace fs = std::filesystem;

/** A tool that writes its output to a path: how it is run, and how it says that it refuses one. */
struct Tool
{
    const char* name;
    std::function<std::vector<std::string> (const std::string& out)> command; // run where in.wav and in.f32 lie
    int refusedStatus;   // its exit status for an output it refuses before its work
    const char* refused; // how its message begins then
};

const Tool tools[] {
    { "pellucida-render",
      [] (const std::string& out) {
          return std::vector<std::string> { PELLUCIDA_E2E_RENDER, "--bundle", PELLUCIDA_E2E_BUNDLE, "--out", out, "in.wav" };
      },
      2, "pellucida-render: error: --out " },
    { "pellucida-editor-shot",
      [] (const std::string& out) { return std::vector<std::string> { PELLUCIDA_E2E_EDITOR_SHOT, "--out", out }; }, 1,
      "pellucida-editor-shot: --out: " },
    { "pellucida-reference",
      [] (const std::string& out) {
          return std::vector<std::string> { PELLUCIDA_E2E_REFERENCE, "--rate", "48000", "in.f32", out };
      },
      2, "pellucida-reference: " },
};

/** One record for pellucida-reference: Comp at Reduction 0.5, four samples. */
std::string referenceInput()
{
    const float record[] { 0.0f, 0.5f, 4.0f, 0.1f, -0.2f, 0.3f, -0.4f };
    return std::string (reinterpret_cast<const char*> (record), sizeof (record));
}

std::string contentOf (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

/** A working folder "work" in a fresh temporary folder, holding the tools' inputs in.wav and
    in.f32; searchable by every user, as is HOME ("home") and TMPDIR ("tmp") for a tool run as
    another user. */
struct WorkingFolder
{
    WorkingFolder()
    {
        for (const auto& folder : { path, home, temporary })
        {
            fs::create_directory (folder);
            fs::permissions (folder, fs::perms::all);
        }
        juce::String error;
        EXPECT_TRUE (render::writeWavFile (path + "/in.wav", { makeNoise (2, 2400), 48000.0 }, error)) << error;
        std::ofstream (path + "/in.f32", std::ios::binary) << referenceInput();
    }

    /** Runs `command` here; with `otherUser`, as the user nobody (65534, without root's powers
        but for reading any folder on the way, since the test's own are private). */
    test::ToolResult run (std::vector<std::string> command, bool otherUser = false) const
    {
        if (otherUser)
            command.insert (command.begin(), { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search", "--" });
        return test::runTool (command, test::ToolStart { { "HOME=" + home, "TMPDIR=" + temporary }, path, -1 });
    }

    TempFolder temp;
    const std::string path = temp.file ("work").getFullPathName().toStdString();
    const std::string home = temp.file ("home").getFullPathName().toStdString();
    const std::string temporary = temp.file ("tmp").getFullPathName().toStdString();
};

/** Whether the test may run a tool as another user: root, with setpriv at hand. */
bool canRunAsAnotherUser()
{
    return ::geteuid() == 0 && ::access ("/usr/bin/setpriv", X_OK) == 0;
}

// An output that no write could take, or that only another user may replace, is refused with a
// message before the tool's work (nothing rendered, drawn or computed), and nothing is made or
// changed in the working folder. Before, the render took "out.wav/" and "new/deeper.wav/" for
// the files out.wav and new/deeper.wav, made the folders and failed after the render (exit 1,
// an empty folder left), failed after the render on a folder that is a link to nothing and on
// another user's file in a sticky folder; the picture tool said "No such file or directory"; the
// reference tool failed after its work, and wrote over a removed file's descriptor (exit 0).
TEST (ToolOutputs, RefusesBeforeItsWorkAnOutputNoWriteCouldTake)
{
    struct Case
    {
        const char* what;
        std::string out;
        std::string says; // after the tool's refusal
        bool otherUser = false;
    };
    // clang-format off
    const Case cases[] {
        { "a name that ends in /",                   "out.wav/",          "out.wav/ ends in \"/\", which names a folder: give a file's name" },
        { "a missing folder's name that ends in /",  "new/deeper.wav/",   "new/deeper.wav/ ends in \"/\", which names a folder" },
        { "a folder that is a link to nothing",      "L/x.wav",           "L/x.wav lies in L, a symbolic link to gone/folder, which does not exist" },
        { "a removed file's descriptor",             "/dev/fd/3",         "names a file that cannot be replaced by a name" },
        { "another user's file in a sticky folder",  "sticky/theirs.wav", "sticky/theirs.wav is another user's file in sticky, a sticky folder",
          true },
    };
    // clang-format on
    for (const auto& tool : tools)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (tool.name) + ", " + c.what);
            if (c.otherUser && ! canRunAsAnotherUser())
            {
                std::cout << "[ SKIPPED  ] " << c.what << ": the test needs root and setpriv to run a tool as another user\n";
                continue;
            }
            const WorkingFolder work;
            ASSERT_EQ (::symlink ("gone/folder", (work.path + "/L").c_str()), 0);
            ASSERT_EQ (::mkdir ((work.path + "/sticky").c_str(), 0777), 0);
            ASSERT_EQ (::chmod ((work.path + "/sticky").c_str(), 01777), 0);
            std::ofstream (work.path + "/sticky/theirs.wav") << "their file";
            ASSERT_EQ (::chmod ((work.path + "/sticky/theirs.wav").c_str(), 0666), 0);

            auto command = tool.command (c.out);
            if (c.out == "/dev/fd/3")
                command.insert (command.begin(), { "/bin/sh", "-c", "exec 3>removed && rm removed && exec \"$@\"", "sh" });
            const test::FolderSnapshot before (work.path);
            const auto run = work.run (command, c.otherUser);
            EXPECT_TRUE (run.exited && run.exitCode == tool.refusedStatus) << run.howItEnded() << "\n" << run.output;
            EXPECT_EQ (run.output.rfind (tool.refused, 0), 0u) << run.output;
            EXPECT_NE (run.output.find (c.says), std::string::npos) << run.output;
            EXPECT_EQ (test::FolderSnapshot::differences (before, test::FolderSnapshot (work.path)), "");
        }
}

/** The file's access ACL as text ("user::rw-\nuser:nobody:rw-\n..."), empty when it has none. */
std::string aclOf (const std::string& path)
{
    acl_t acl = ::acl_get_file (path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return {};
    char* text = ::acl_to_any_text (acl, nullptr, '\n', 0);
    std::string result = text != nullptr ? text : "";
    ::acl_free (text);
    ::acl_free (acl);
    return result;
}

std::string attributeOf (const std::string& path, const char* name)
{
    char value[256] {};
    const auto size = ::getxattr (path.c_str(), name, value, sizeof (value));
    return size >= 0 ? std::string (value, static_cast<size_t> (size)) : std::string ("(none)");
}

// A replaced output keeps its ACL and extended attributes, as `sed -i` keeps them: a file that
// user nobody may write, whose group may only read it (the mask lets a named user write), keeps
// those entries, and its group gains no write. Before, each tool gave the new file the old one's
// permission bits only: the mask became the group's entry (group::rw-, so every member of the
// group could write it), the named user's entry and the attribute were gone. Run as another user
// (nobody), who may replace a file of root's in a folder everyone may write but cannot give the
// new file an attribute only root may set (a file capability), a tool refuses before its work
// and leaves the file as it was; before, it replaced it without the attribute.
TEST (ToolOutputs, AReplacedFileKeepsItsAclAndExtendedAttributes)
{
    const std::string given = "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::r--";
    for (const auto& tool : tools)
    {
        SCOPED_TRACE (tool.name);
        const WorkingFolder work;
        const auto out = work.path + "/kept.wav";
        std::ofstream (out) << "the earlier output";
        acl_t wanted = ::acl_from_text (given.c_str());
        ASSERT_NE (wanted, nullptr);
        const auto set = ::acl_set_file (out.c_str(), ACL_TYPE_ACCESS, wanted);
        ::acl_free (wanted);
        if (set != 0 || ::setxattr (out.c_str(), "user.origin", "take 3", 6, 0) != 0)
        {
            std::cout << "[ SKIPPED  ] the file system of the test's folder takes no ACL or extended attribute\n";
            return;
        }
        const auto acl = aclOf (out);
        ASSERT_NE (acl.find ("user:nobody:rw-"), std::string::npos) << acl;
        ASSERT_NE (acl.find ("group::r--"), std::string::npos) << acl;

        const auto run = work.run (tool.command ("kept.wav"));
        EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (contentOf (out), "the earlier output") << "not replaced";
        EXPECT_EQ (aclOf (out), acl);
        EXPECT_EQ (attributeOf (out, "user.origin"), "take 3");
        struct stat info {};
        ASSERT_EQ (::stat (out.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0664u) << "the mask as the group's bits, as before";

        if (! canRunAsAnotherUser())
        {
            std::cout << "[ SKIPPED  ] a file only root may give its attributes: the test needs root and setpriv\n";
            continue;
        }
        const auto theirs = work.path + "/open/theirs.wav";
        ASSERT_EQ (::mkdir ((work.path + "/open").c_str(), 0777), 0);
        ASSERT_EQ (::chmod ((work.path + "/open").c_str(), 0777), 0);
        std::ofstream (theirs) << "root's file";
        ASSERT_EQ (::chmod (theirs.c_str(), 0666), 0);
        // A file capability (version 2, no capability in it): only a process with CAP_SETFCAP may
        // give a file one.
        const uint32_t capability[5] { VFS_CAP_REVISION_2, 0, 0, 0, 0 };
        if (::setxattr (theirs.c_str(), "security.capability", capability, sizeof (capability), 0) != 0)
        {
            std::cout << "[ SKIPPED  ] the file system of the test's folder takes no file capability\n";
            continue;
        }
        const auto refused = work.run (tool.command ("open/theirs.wav"), true);
        EXPECT_TRUE (refused.exited && refused.exitCode == tool.refusedStatus) << refused.howItEnded() << "\n" << refused.output;
        EXPECT_EQ (refused.output.rfind (tool.refused, 0), 0u) << refused.output;
        EXPECT_NE (refused.output.find ("open/theirs.wav would keep its ACL and extended attributes, but its extended attribute "
                                        "security.capability cannot be given to the new file: Operation not permitted"),
                   std::string::npos)
            << refused.output;
        EXPECT_EQ (contentOf (theirs), "root's file");
        EXPECT_EQ (std::distance (fs::directory_iterator (work.path + "/open"), fs::directory_iterator()), 1) << "nothing beside it";
    }
}

// A working folder that was removed, as `cd dir; rmdir dir` leaves it: a relative path leads
// nowhere, and is refused before the work (the framework, which changes into the bundle's folder
// to load it, cannot change back to a removed one); paths from / are taken. Before, the render
// wrote a relative --out, and its default render-out.wav, into the bundle's folder, replacing a
// file of the user's there (exit 0); the other two failed after their work.
TEST (ToolOutputs, ARelativePathIsRefusedWhenTheWorkingFolderWasRemoved)
{
    TempFolder temp;
    const fs::path folder = temp.file ("x").getFullPathName().toStdString();
    fs::create_directories (folder / "removed");
    const auto bundle = linkedBundle (folder).string();
    const auto keep = folder / "keep.wav", input = folder / "in.wav", inputRecords = folder / "in.f32";
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (input.string(), { makeNoise (2, 2400), 48000.0 }, error)) << error;
    std::ofstream (inputRecords, std::ios::binary) << referenceInput();

    struct Case
    {
        std::vector<std::string> command;
        int exitCode;
        std::string says;
    };
    const std::string render = PELLUCIDA_E2E_RENDER, relative = " is relative to the working folder, which has been removed";
    const Case cases[] {
        { { render, "--bundle", bundle, "--out", "keep.wav", input.string() }, 2, "pellucida-render: error: --out: keep.wav" + relative },
        { { render, "--bundle", bundle, input.string() }, 2, "pellucida-render: error: the output's default render-out.wav" + relative },
        { { render, "--bundle", bundle, "--out", (folder / "out.wav").string(), input.string() }, 0, "output: " + (folder / "out.wav").string() },
        { { PELLUCIDA_E2E_EDITOR_SHOT, "--out", "keep.wav" }, 1, "pellucida-editor-shot: --out: keep.wav" + relative },
        { { PELLUCIDA_E2E_REFERENCE, "--rate", "48000", inputRecords.string(), "keep.wav" }, 2, "pellucida-reference: keep.wav" + relative },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        fs::create_directories (folder / "removed");
        std::ofstream (keep) << "the user's file";
        fs::remove (folder / "render-out.wav");
        fs::remove (folder / "out.wav");
        std::vector<std::string> command { "/bin/sh", "-c", "cd \"$0\" && rmdir \"$PWD\" && exec \"$@\"", (folder / "removed").string() };
        command.insert (command.end(), c.command.begin(), c.command.end());
        const auto run = test::runTool (command);
        EXPECT_TRUE (run.exited && run.exitCode == c.exitCode) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (c.says), std::string::npos) << run.output;
        EXPECT_EQ (contentOf (keep), "the user's file") << "replaced beside the bundle";
        EXPECT_FALSE (fs::exists (folder / "render-out.wav")) << "written beside the bundle";
        EXPECT_EQ (fs::exists (folder / "out.wav"), c.exitCode == 0);
    }
}

/** A folder `deep` levels down whose path is `length` bytes long, made and removed through folder
    descriptors (its files' paths are longer than the system takes). */
class DeepFolder
{
public:
    DeepFolder (const std::string& base, size_t length)
    {
        path = base;
        levels.push_back (::open (base.c_str(), O_DIRECTORY | O_CLOEXEC));
        while (path.size() < length)
        {
            // Names of up to 200 bytes; never one that would leave room for a slash alone.
            const auto rest = length - path.size() - 1;
            auto size = std::min<size_t> (200, rest);
            if (rest - size == 1)
                --size;
            const auto name = std::string (size, 'd');
            ::mkdirat (levels.back(), name.c_str(), 0777);
            levels.push_back (::openat (levels.back(), name.c_str(), O_DIRECTORY | O_CLOEXEC));
            names.push_back (name);
            path += "/" + name;
        }
    }

    ~DeepFolder()
    {
        for (auto level = levels.size() - 1; level > 0; --level)
        {
            if (DIR* folder = ::fdopendir (::dup (levels[level])))
            {
                while (const dirent* entry = ::readdir (folder))
                    if (entry->d_type != DT_DIR)
                        ::unlinkat (levels[level], entry->d_name, 0);
                ::closedir (folder);
            }
            ::close (levels[level]);
            ::unlinkat (levels[level - 1], names[level - 1].c_str(), AT_REMOVEDIR);
        }
        ::close (levels.front());
    }

    /** Whether the deepest folder holds a file `name` with something in it. */
    bool holds (const char* name) const
    {
        struct stat info {};
        return ::fstatat (levels.back(), name, &info, 0) == 0 && S_ISREG (info.st_mode) && info.st_size > 0;
    }

    /** Writes `bytes` into the deepest folder's file `name`. */
    void write (const char* name, const std::string& bytes) const
    {
        const int fd = ::openat (levels.back(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_EQ (::write (fd, bytes.data(), bytes.size()), static_cast<ssize_t> (bytes.size()));
        ::close (fd);
    }

    std::string path;

private:
    std::vector<int> levels;        // the folders' descriptors, from the base down
    std::vector<std::string> names; // each folder's name in the one above
};

// From a working folder whose path is 4092 bytes (the longest the system takes is 4095), relative
// paths are used as given: the render makes its input and renders it, the picture tool and the
// reference tool write theirs. Before, the render and the picture tool put the working folder in
// front of each relative path, and refused it as too long ("File name too long", exit 2 and 1).
TEST (ToolOutputs, RelativePathsLeadFromAWorkingFolderOfAnyDepth)
{
    TempFolder temp;
    const DeepFolder deep (temp.file ("").getFullPathName().toStdString(), 4092);
    ASSERT_EQ (deep.path.size(), 4092u);
    deep.write ("in.f32", referenceInput());
    const std::string bundle = PELLUCIDA_E2E_BUNDLE;
    const std::vector<std::string> commands[] {
        { PELLUCIDA_E2E_RENDER, "--bundle", bundle, "--out", "in.wav" },
        { PELLUCIDA_E2E_RENDER, "--bundle", bundle, "--out", "out.wav", "in.wav" },
        { PELLUCIDA_E2E_EDITOR_SHOT, "--out", "shot.png" },
        { PELLUCIDA_E2E_REFERENCE, "--rate", "48000", "in.f32", "gains.f32" },
    };
    for (const auto& command : commands)
    {
        SCOPED_TRACE (command.back());
        const auto run = test::runTool (command, test::ToolStart { {}, deep.path, -1 });
        EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
    }
    for (const char* written : { "in.wav", "out.wav", "shot.png", "gains.f32" })
        EXPECT_TRUE (deep.holds (written)) << written;
}

// "--" ends the options: what follows is a path, also one that begins with "-". Before, each
// tool refused "--" as an unknown option or argument.
TEST (ToolOutputs, TwoDashesEndTheOptions)
{
    const WorkingFolder work;
    fs::copy_file (work.path + "/in.f32", work.path + "/-in.f32");
    const std::vector<std::string> commands[] {
        { PELLUCIDA_E2E_REFERENCE, "--rate", "48000", "--", "-in.f32", "-gains.f32" },
        { PELLUCIDA_E2E_EDITOR_SHOT, "--out", "shot.png", "--" },
    };
    for (const auto& command : commands)
    {
        SCOPED_TRACE (command.front());
        const auto run = work.run (command);
        EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
    }
    EXPECT_TRUE (fs::is_regular_file (work.path + "/-gains.f32"));
    EXPECT_TRUE (fs::is_regular_file (work.path + "/shot.png"));
}
} // namespace
} // namespace Pellucida::e2e
