#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** The desktop default look-and-feel while a processor lives: alert-window fonts and the
    window corner resizer. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    /** The installed face that stands in for a family name this machine may not have. */
    static juce::String installedFamilyFor (const juce::String& family);

    /** One more processor wants the shared instance as the desktop's default look-and-feel.
        Any thread: the instance is installed on the message thread (now, when called there;
        else through a posted call), and only the first of the living processors installs it. */
    static void acquireDefault();
    /** A processor no longer needs it; after the last one the framework's own default returns,
        again on the message thread only. While any processor lives the default never changes,
        so an open editor never sees it swapped. */
    static void releaseDefault();
    /** Whether the shared instance is the desktop default now (message thread). */
    static bool isInstalledDefault();
};
} // namespace Pellucida
