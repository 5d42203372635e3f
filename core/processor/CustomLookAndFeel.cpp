#include "core/processor/CustomLookAndFeel.h"

#include <atomic>
#include <cmath>
#include <memory>

namespace Pellucida
{
namespace
{
/** The processors' shared default look-and-feel: how many processors want it, and the instance
    while it is installed. Only the message thread installs, removes or deletes it. */
struct SharedDefault
{
    std::atomic<int> users { 0 };
    std::unique_ptr<CustomLookAndFeel> installed;
};

SharedDefault& sharedDefault()
{
    static SharedDefault* shared = new SharedDefault(); // lives to the end of the process
    return *shared;
}

/** Brings the desktop default in line with the number of users (message thread only). */
void applySharedDefault()
{
    auto& shared = sharedDefault();
    const bool wanted = shared.users.load() > 0;
    if (wanted == (shared.installed != nullptr))
        return;

    std::unique_ptr<CustomLookAndFeel> retired;
    if (wanted)
    {
        shared.installed = std::make_unique<CustomLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (shared.installed.get());
    }
    else
    {
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == shared.installed.get())
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        retired = std::move (shared.installed);
    }
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* component = desktop.getComponent (i))
            component->sendLookAndFeelChange();
}

void applyOnMessageThread()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        applySharedDefault();
    else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([] { applySharedDefault(); });
}
} // namespace

void CustomLookAndFeel::acquireDefault()
{
    sharedDefault().users.fetch_add (1);
    applyOnMessageThread();
}

void CustomLookAndFeel::releaseDefault()
{
    sharedDefault().users.fetch_sub (1);
    applyOnMessageThread();
}

bool CustomLookAndFeel::isInstalledDefault()
{
    auto& shared = sharedDefault();
    return shared.installed != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == shared.installed.get();
}
juce::String CustomLookAndFeel::installedFamilyFor (const juce::String& family)
{
    // A family that is not installed draws nothing here, so fall back to the system's sans face.
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    return installed.contains (family) ? family : juce::Font::getDefaultSansSerifFontName();
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont()
{
    return juce::Font (installedFamilyFor ("Helvetica"), "Regular", 20.0f);
}

juce::Font CustomLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font (installedFamilyFor ("Helvetica"), "Light", 14.0f);
}

void CustomLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const float alpha = (isMouseOver || isMouseDragging) ? 0.55f : 0.3f;
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (juce::jlimit (0, 255, (int) std::lround (alpha * 255.0f)))));

    const float width = static_cast<float> (w);
    const float height = static_cast<float> (h);
    for (int i = 1; i <= 3; ++i)
    {
        const float offset = static_cast<float> (i) * width * 0.25f;
        g.drawLine (width - offset, height - 1.5f, width - 1.5f, height - offset, 1.4f);
    }
}
} // namespace Pellucida
