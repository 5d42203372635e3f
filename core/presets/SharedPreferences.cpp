#include "core/presets/SharedPreferences.h"

#include <mutex>

namespace Pellucida
{
SharedPreferences::SharedPreferences (const juce::File& commonFile, const juce::File& userFile)
    : uiPrefs (commonFile, userFile)
{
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
