#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Pellucida::ui
{
/** One button of a styled card, in creation order. */
struct StyledModalButtonSpec
{
    juce::String label;
    bool isDefault = false;
    int result = 0;
};

/** The editor's in-window messages: a dark card on a dimmed layer over the editor's content.

    Each function has two forms. The short form opens the card over `modalHost()` (the content of
    the editor opened last). The form with a `host` opens it over that component, so that a card
    asked for by one plug-in instance appears in that instance's window; a null host means that
    instance has no editor open. Without a host the framework's alert window is used instead.

    Every callback runs at most once, while the card is still on screen; a card removed together
    with its window (`dismissModalCards`) calls nothing. Message thread only. */
void showStyledAlert (const juce::String& title, const juce::String& message, std::function<void()> onClose);
void showStyledAlert (const juce::String& title, const juce::String& message, std::function<void()> onClose,
                      juce::Component* host);

/** Buttons "Cancel" (0) and the ok label (1, default); `onDone` gets the trimmed text on OK, an
    empty string otherwise. */
void showStyledTextInput (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                          std::function<void (const juce::String&)> onDone, const juce::String& okLabel);
void showStyledTextInput (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                          std::function<void (const juce::String&)> onDone, const juce::String& okLabel,
                          juce::Component* host);

/** Buttons: the cancel label (0) and the ok label (1, default); empty labels become "Cancel" and
    "OK". */
void showStyledConfirm (const juce::String& title, const juce::String& message, const juce::String& okLabel,
                        const juce::String& cancelLabel, std::function<void (int)> onResult);
void showStyledConfirm (const juce::String& title, const juce::String& message, const juce::String& okLabel,
                        const juce::String& cancelLabel, std::function<void (int)> onResult, juce::Component* host);

/** The framework's alert window with one "OK" button, shown without blocking; `onDismissed`
    runs once after it has closed. */
void showFallbackAlert (const juce::String& title, const juce::String& message, std::function<void()> onDismissed);

/** Whether a component is one of the styled cards. */
bool isStyledModal (const juce::Component* component);

/** Deletes every card open over `host` without calling its callback; run by a window before its
    content goes away. */
void dismissModalCards (juce::Component& host);
} // namespace Pellucida::ui
