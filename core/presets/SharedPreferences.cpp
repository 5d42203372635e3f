#include "core/presets/SharedPreferences.h"

#include <chrono>
#include <mutex>

namespace Pellucida
{
SharedPreferences::SharedPreferences (const juce::File& commonFile, const juce::File& userFile)
    : uiPrefs (commonFile, userFile)
{
}

SharedPreferences::~SharedPreferences()
{
    // A change still unsaved here mostly found the lock taken by another process's save, which
    // holds it only while it writes (a few milliseconds; longer while a slow disk syncs): wait
    // for that, once, for up to a second, on the thread that lets the last processor go. If it
    // is still taken after that (a process stopped in the middle of a save), the lock file is no
    // file, or the save fails, the change is not saved.
    if (uiPrefs.unsaved != 0)
        saveUiPrefsWaiting (uiPrefs, lastSaveLockWait);
}

std::shared_ptr<SharedPreferences> SharedPreferences::acquire()
{
    static std::mutex mutex;
    static std::weak_ptr<SharedPreferences> current;

    const std::lock_guard<std::mutex> lock (mutex);
    auto shared = current.lock();
    if (shared == nullptr)
    {
        shared = std::make_shared<SharedPreferences> (UiPrefs::defaultCommonFile(), UiPrefs::defaultUserFile());
        current = shared;
    }
    return shared;
}
} // namespace Pellucida
