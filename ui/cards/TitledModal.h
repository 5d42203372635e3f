#pragma once

#include "ui/cards/KeyboardModal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Pellucida::velmora
{
/** A larger card over a parent component, in the style of the styled cards. The one form in use
    is the checklist (kind 4): a title, a short message, statements each with a tick box, a
    confirm button usable only when every box is ticked and an optional cancel button.
    Message thread only. */
class PellucidaModal : public juce::Component,
                       public ui::KeyboardModal
{
public:
    static constexpr int checklistKind = 4;

    PellucidaModal (int kind, const juce::String& title, const juce::String& message);
    ~PellucidaModal() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Ends the card: it is deleted by the next message round. */
    void close();
    /** The card takes the keyboard itself (Tab then reaches its tick boxes and buttons). */
    void takeKeyboard() override;
    bool isClosing() const override { return closing; }
    bool allChecked() const;
    void updateConfirmEnabled();
    juce::Rectangle<int> getCardBounds() const;

    /** Reports a result once; later reports (a second key or click) are ignored. */
    void report (bool confirmed);

    int kind;
    juce::String title;
    juce::String message;
    juce::TextButton primaryButton;
    juce::TextButton secondaryButton;
    juce::StringArray items;
    juce::OwnedArray<juce::ToggleButton> tickBoxes;
    std::function<void (bool)> onResult;
    juce::Viewport bodyViewport;
    std::unique_ptr<juce::Component> body;

private:
    bool reported = false;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE (PellucidaModal)
};

/** 20 pixels, plus 20 for every full 48 characters. */
int estimateMessageHeight (const juce::String& message);
/** The height of one statement laid out at a width (at least 20). */
int measureChecklistItem (const juce::String& text, int width);

/** Builds a checklist card and shows it over the parent; `onResult` gets true on confirm and
    false on cancel, once. Without a parent nothing is shown and `onResult` is never called. */
void showChecklistModal (juce::Component* parent, const juce::String& title, const juce::String& message,
                         const juce::StringArray& items, const juce::String& confirmLabel, const juce::String& cancelLabel,
                         std::function<void (bool)> onResult);

/** Attaches an owned card to the parent, covering it; deletes the card when either is missing. */
void showPellucidaModal (juce::Component* parent, std::unique_ptr<PellucidaModal> modal);
} // namespace Pellucida::velmora
