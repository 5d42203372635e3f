#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida::ui
{
/** A card over the editor's content that holds the keyboard while it is open, as it holds the
    mouse: Tab and Shift+Tab move only among its own buttons and fields, Return and Space act only
    on them, and no key reaches what lies behind it. The card classes derive from it (besides
    juce::Component). Message thread only. */
class KeyboardModal
{
public:
    virtual ~KeyboardModal() = default;

    /** Gives the keyboard to the card: to its text field when it has one, else to the card. */
    virtual void takeKeyboard() = 0;
    /** Whether the card has given its result and only waits to be deleted. */
    virtual bool isClosing() const = 0;
};

/** The newest card over `host` that is still open, or null. */
KeyboardModal* topKeyboardModal (juce::Component& host);

/** The keys a card handles beyond its own Return and Escape: Tab and Shift+Tab move the keyboard
    to the next or previous of the card's buttons and fields (round, never out of the card);
    Space presses the card's button that holds the keyboard. Whether the key was one of them. */
bool handleCardNavigationKey (juce::Component& card, const juce::KeyPress& key);

/** Marks the card's button that holds the keyboard (after Tab) with a light ring inside its
    edge, so that the user sees what Return and Space will press; drawn over the card's
    children. Nothing while the keyboard is on the card itself or in its text field, which shows
    its own focused outline. */
void paintKeyboardFocus (juce::Graphics& g, juce::Component& card);

/** After a card or a field over `host` has closed while it held the keyboard: the keyboard goes
    to the newest card still open over `host`, else to the plug-in's editor that holds `host`, so
    that its shortcuts work and Return presses no button that happened to take the keyboard. */
void returnKeyboard (juce::Component& host);
} // namespace Pellucida::ui
