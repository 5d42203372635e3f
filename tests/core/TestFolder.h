#pragma once

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <csignal>

namespace Pellucida::test
{
/** A fresh folder under the system's temporary folder, removed with its content afterwards.
    Preference and preset tests keep every file they write in one of these. */
class TestFolder
{
public:
    TestFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pellucida-test-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }

    ~TestFolder() { folder.deleteRecursively (false); }

    const juce::File& root() const noexcept { return folder; }
    juce::File file (const juce::String& relative) const { return juce::File (folder.getFullPathName() + "/" + relative); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TestFolder)
};

/** Files written while this lives may hold at most `bytes` bytes (like a full disk): a longer
    write fails part-way. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
};
} // namespace Pellucida::test
