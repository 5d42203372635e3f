/*
 * Provides the keyboard handling that the cards laid over an editor share: finding the newest open
 * card, moving the keyboard round a card's buttons and fields with Tab, pressing the focused
 * button with Space, marking that button, and handing the keyboard back once a card has closed.
 * returnKeyboard relies on topKeyboardModal, so a card that reports isClosing is skipped while it
 * waits to be deleted.
 */
#include "ui/cards/KeyboardModal.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace Pellucida::ui
{
KeyboardModal* topKeyboardModal (juce::Component& host)
{
    // Children are walked from the last one, so the card added most recently wins.
    for (int i = host.getNumChildComponents(); --i >= 0;)
        if (auto* card = dynamic_cast<KeyboardModal*> (host.getChildComponent (i)))
            if (host.getChildComponent (i)->isVisible() && ! card->isClosing())
                return card;
    return nullptr;
}

bool handleCardNavigationKey (juce::Component& card, const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Shortcuts with Ctrl, Alt or Command are left unhandled for the host.
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::tabKey)
    {
        juce::KeyboardFocusTraverser traverser;
        const auto parts = traverser.getAllComponents (&card);
        if (parts.empty())
        {
            card.grabKeyboardFocus();
            return true;
        }
        const bool forward = ! mods.isShiftDown();
        // Focus wraps round: with parts A, B, C, Tab from C goes to A and Shift+Tab from A goes to
        // C. Focus outside the list starts at A going forward or at C going back.
        const auto at = std::find (parts.begin(), parts.end(), juce::Component::getCurrentlyFocusedComponent());
        juce::Component* next = nullptr;
        if (at == parts.end())
            next = forward ? parts.front() : parts.back();
        else if (forward)
            next = std::next (at) == parts.end() ? parts.front() : *std::next (at);
        else
            next = at == parts.begin() ? parts.back() : *std::prev (at);
        next->grabKeyboardFocus();
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! mods.isShiftDown())
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (auto* button = dynamic_cast<juce::Button*> (focused); button != nullptr && card.isParentOf (button))
        {
            if (button->isEnabled())
                button->triggerClick();
            return true;
        }
    }
    return false;
}

void paintKeyboardFocus (juce::Graphics& g, juce::Component& card)
{
    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
    if (button == nullptr || ! card.isParentOf (button) || ! button->isShowing())
        return;
    // Inside the button's bounds: the button repaints itself when it gains or loses the keyboard.
    const auto area = card.getLocalArea (button, button->getLocalBounds()).toFloat().reduced (1.5f);
    g.setColour (juce::Colour (0xe6ffffff));
    g.drawRoundedRectangle (area, 5.0f, 1.5f);
}

void returnKeyboard (juce::Component& host)
{
    if (auto* card = topKeyboardModal (host))
    {
        card->takeKeyboard();
        return;
    }
    // The host may be the editor itself or a component inside it.
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (&host);
    if (editor == nullptr)
        editor = host.findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor != nullptr && editor->isShowing() && editor->getWantsKeyboardFocus())
        editor->grabKeyboardFocus();
}
} // namespace Pellucida::ui
