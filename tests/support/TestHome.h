#pragma once

#include <string>

namespace Pellucida::test
{
/** The test home of this test process. Every test executable links TestHome.cpp, which, before
    any other static initialiser of the program runs, makes a fresh folder under the temporary
    folder (TMPDIR when it names a folder, else /tmp), writes the process's command line into
    its "command" file, points HOME, USERPROFILE, the XDG folders (XDG_CONFIG_DIRS included) and
    TMPDIR into it, and removes VELMORA_GPU_DISABLE. At exit the process that made it removes it
    with everything in it. So tests never read or write the files of the person running them,
    however they are started (ctest, directly, under a debugger), and leave nothing behind
    unless they crash or are killed: scripts/check-test-homes gives each run a temporary folder
    of its own, and reports and removes such a home, which its "command" file names. A process
    forked from a test shares its parent's home and never removes it. */
struct TestHome
{
    /** The folder that holds everything below. */
    static std::string root();
    /** HOME (also USERPROFILE). */
    static std::string home();
    /** XDG_CONFIG_HOME: the user's configuration folder. */
    static std::string userConfig();
    /** XDG_CONFIG_DIRS: the machine-wide configuration folder. */
    static std::string machineConfig();
    /** TMPDIR: the temporary folder of the test. */
    static std::string temporary();
};
} // namespace Pellucida::test
