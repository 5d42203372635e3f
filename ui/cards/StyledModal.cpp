/*
 * Builds the editor's in-window alert, text-input and confirm cards. Each public function turns
 * its arguments into a list of button specs and a finish callback. attachStyledModal then sizes a
 * StyledModal to the host, adds it on top and gives it the keyboard; without a host the
 * framework's alert window is used instead. A card reports once through finish, which schedules
 * the card's own deletion on the message loop and then calls back, so the callback runs while the
 * card is still shown.
 */
#include "ui/cards/StyledModal.h"

#include "ui/cards/KeyboardModal.h"
#include "ui/look/PellucidaLookAndFeel.h"

#include <cmath>

namespace Pellucida
{
// The host that the short forms use; a null result sends them to the fallback alert.
juce::Component* modalHost();

namespace ui
{
namespace
{
const juce::Colour messageColour { 0xffe8eaed };

// Return and Escape count only when Shift, Ctrl and Alt are up; modified presses are left
// unhandled.
bool plainKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}

class StyledModal : public juce::Component,
                    public KeyboardModal
{
public:
    using FinishFunction = std::function<void (int, const juce::String&)>;

    // The default result comes from the last spec marked default and stays 1 when none is marked.
    // The cancel result is what Escape and a click outside the card report.
    StyledModal (const juce::String& titleText, const juce::String& messageText, std::vector<StyledModalButtonSpec> specs,
                 bool withTextInput, const juce::String& initialText, int cancel, FinishFunction finishCallback)
        : title (titleText),
          message (messageText),
          buttonSpecs (std::move (specs)),
          hasTextInput (withTextInput),
          cancelResult (cancel),
          onFinish (std::move (finishCallback))
    {
        for (const auto& spec : buttonSpecs)
            if (spec.isDefault)
                defaultResult = spec.result;

        setLookAndFeel (&theme::PellucidaLookAndFeel::getInstance());
        setInterceptsMouseClicks (true, true);
        setWantsKeyboardFocus (true);
        // As a keyboard focus container, the card limits Tab traversal to its own children.
        setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

        if (hasTextInput)
        {
            textEditor.setText (initialText, juce::dontSendNotification);
            textEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff262a33));
            textEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffe8eaed));
            textEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff3a3f48));
            textEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff5a9fd4));
            textEditor.setFont (juce::Font (14.0f));
            textEditor.applyFontToAllText (juce::Font (14.0f));
            textEditor.setJustification (juce::Justification::centredLeft);
            textEditor.setIndents (8, 0);
            // The field takes Return and Escape itself, so they are mapped to the same results
            // that the card uses.
            textEditor.onReturnKey = [this] { finish (defaultResult); };
            textEditor.onEscapeKey = [this] { finish (cancelResult); };
            addAndMakeVisible (textEditor);
        }

        for (const auto& spec : buttonSpecs)
        {
            auto* button = buttons.add (new juce::TextButton (spec.label));
            button->getProperties().set ("fontHeight", 13.0);
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (spec.isDefault ? 0xff5a9fd4 : 0xff262a33));
            button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (spec.isDefault ? 0xff6eb1e6 : 0xff2e333d));
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (spec.isDefault ? 0xffffffff : 0xff8a909a));
            button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
            // Each button reports the result of its own spec, copied into the lambda.
            const int result = spec.result;
            button->onClick = [this, result] { finish (result); };
            addAndMakeVisible (button);
        }

        // computeCardBounds runs again from resized. At this point the card has no size and no
        // host, so the width falls to its 260 minimum until attachStyledModal sets the bounds.
        computeCardBounds();
    }

    // The look and feel is a shared instance, so the card lets go of it before it is destroyed.
    ~StyledModal() override { setLookAndFeel (nullptr); }

    /** Reports the result once; the card goes away with the next message round. */
    void finish (int result)
    {
        // A second result, such as a click after Return, is dropped.
        if (finished)
            return;
        finished = true;

        // Local copies keep the callback and the text usable even if the callback deletes the
        // card.
        auto callback = onFinish;
        const auto text = hasTextInput ? textEditor.getText().trim() : juce::String();

        juce::Component::SafePointer<juce::Component> self (this);
        juce::Component::SafePointer<juce::Component> host (getParentComponent());
        // Deletion waits for the next message round. If dismissModalCards has already deleted the
        // card, the SafePointer is null and nothing happens. Keyboard focus is read before the
        // delete so that it can be handed back to the host.
        juce::MessageManager::callAsync ([self, host] {
            if (auto* c = self.getComponent())
                if (isStyledModal (c))
                {
                    const bool heldKeyboard = c->hasKeyboardFocus (true);
                    delete c;
                    if (auto* h = host.getComponent(); h != nullptr && heldKeyboard)
                        returnKeyboard (*h);
                }
        });

        // This runs before the scheduled deletion, while the card is still on screen.
        if (callback)
            callback (result, text);
    }

    void takeKeyboard() override
    {
        if (hasTextInput)
            textEditor.grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }

    bool isClosing() const override { return finished; }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // A click on the dimmed layer outside the card cancels. Clicks are intercepted, so none
        // reach the editor behind.
        if (! cardBounds.contains (e.getPosition()))
            finish (cancelResult);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0x99000000));

        const auto card = cardBounds.toFloat();
        // Six shadow rings are drawn, widest and faintest first. n = 6 draws at alpha 0.012, grown
        // 6 px to each side and 12 px downward; n = 1 draws at alpha 0.052, grown 1 px to each
        // side and 2 px downward.
        for (int n = 6; n >= 1; --n)
        {
            const float grow = static_cast<float> (n);
            g.setColour (juce::Colours::black.withAlpha (0.06f - 0.008f * grow));
            g.fillRoundedRectangle (card.getX() - grow, card.getY(), std::max (0.0f, card.getWidth() + 2.0f * grow),
                                    std::max (0.0f, card.getHeight() + 2.0f * grow), 12.0f + grow);
        }
        g.setColour (juce::Colour (0xff1e2128));
        g.fillRoundedRectangle (card, 12.0f);
        g.setColour (juce::Colour (0x0effffff));
        g.drawRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, std::max (0.0f, card.getWidth() - 1.0f),
                                std::max (0.0f, card.getHeight() - 1.0f), 12.0f, 1.0f);

        const auto inner = innerArea();
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        // The title gets up to 26 px. The message follows after a gap of up to 10 px and is
        // clipped to the height that remains.
        const int titleHeight = std::min (inner.getHeight(), 26);
        // One line; a title slightly too wide for the card is narrowed a little before it is
        // cut with an ellipsis (the embedded face runs wider than the usual system ones).
        g.drawFittedText (title, inner.getX(), cardBounds.getY() + 20, inner.getWidth(), titleHeight,
                          juce::Justification::centredLeft, 1, 0.85f);

        if (message.isNotEmpty())
        {
            const int rest = inner.getHeight() - titleHeight;
            const int gap = std::min (rest, 10);
            messageLayout.draw (g, juce::Rectangle<int> (inner.getX(), cardBounds.getY() + 20 + titleHeight + gap,
                                                         inner.getWidth(), std::min (rest - gap, messageHeight))
                                       .toFloat());
        }
    }

    void paintOverChildren (juce::Graphics& g) override { paintKeyboardFocus (g, *this); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // Tab and Shift+Tab are tried first, before the modifier check below would refuse Shift.
        if (handleCardNavigationKey (*this, key))
            return true;
        if (! plainKey (key))
            return false;
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
        {
            finish (cancelResult);
            return true;
        }
        if (key.getKeyCode() == juce::KeyPress::returnKey)
        {
            finish (defaultResult);
            return true;
        }
        return false;
    }

    void resized() override
    {
        computeCardBounds();
        const auto inner = innerArea();
        // Rows fill the inner area from top to bottom, each clamped to what is left: a header
        // (message plus 36), an optional field at 30 px after a 12 px gap, then the buttons at 34
        // px after an 18 px gap. With no field the inner height is message + 88, which leaves 52
        // for exactly 18 + 34. With a field it is message + 130, which leaves 94 for 12 + 30 + 18
        // + 34.
        const int header = std::min (inner.getHeight(), messageHeight + 36);
        int remaining = inner.getHeight() - header;
        int cursorY = cardBounds.getY() + 20 + header;

        if (hasTextInput)
        {
            const int gap = std::min (remaining, 12);
            const int fieldHeight = std::min (remaining - gap, 30);
            textEditor.setBounds (inner.getX(), cursorY + gap, inner.getWidth(), fieldHeight);
            remaining -= gap + fieldHeight;
            cursorY += gap + fieldHeight;
        }

        const int gap = std::min (remaining, 18);
        const int rowHeight = std::min (remaining - gap, 34);
        const int rowY = cursorY + gap;
        int available = inner.getWidth();
        // Buttons are placed right to left from the last spec, each at least 96 px or its text
        // plus 28, with 10 px between them. In an inner width of 332, two 96 px buttons take 236
        // to 332 and 130 to 226.
        for (int i = buttons.size(); --i >= 0;)
        {
            auto* button = buttons[i];
            const int fit = getLookAndFeel().getTextButtonWidthToFitText (*button, 34) + 28;
            // A button never gets more than the width still free, so a crowded row squeezes the
            // leftmost buttons down to zero.
            const int width = std::min (std::max (96, fit), available);
            button->setBounds (inner.getX() + available - width, rowY, width, rowHeight);
            available -= width;
            available -= std::min (available, 10);
        }
    }

    juce::Rectangle<int> getCardBounds() const noexcept { return cardBounds; }

private:
    juce::Rectangle<int> innerArea() const noexcept
    {
        // The inner area keeps 24 px side margins and 20 px at top and bottom, and is never
        // negative.
        return { cardBounds.getX() + 24, cardBounds.getY() + 20, std::max (0, cardBounds.getWidth() - 48),
                 std::max (0, cardBounds.getHeight() - 40) };
    }

    void computeCardBounds()
    {
        auto* host = modalHostComponent.getComponent();
        const int hostWidth = host != nullptr ? host->getWidth() : getWidth();
        // The card width is the host width minus 48, kept between 260 and 380: a 600 px host gives
        // 380 and a 300 px host gives 260.
        const int cardWidth = std::min (380, std::max (260, hostWidth - 48));

        if (message.isNotEmpty())
        {
            juce::AttributedString text;
            text.append (message, juce::Font (14.0f), messageColour);
            text.setJustification (juce::Justification::topLeft);
            text.setWordWrap (juce::AttributedString::byWord);
            // The message is wrapped at the inner width (card width minus 48) with no practical
            // height limit, and its height sets the card height.
            messageLayout.createLayout (text, static_cast<float> (cardWidth - 48), 10000000.0f);
            messageHeight = static_cast<int> (std::ceil (messageLayout.getHeight()));
        }
        else
        {
            messageHeight = 0;
        }

        const int cardHeight = messageHeight + (hasTextInput ? 170 : 128);
        cardBounds = { getWidth() / 2 - cardWidth / 2, getHeight() / 2 - cardHeight / 2, cardWidth, cardHeight };
    }

public:
    juce::Component::SafePointer<juce::Component> modalHostComponent;

private:
    juce::String title;
    juce::String message;
    std::vector<StyledModalButtonSpec> buttonSpecs;
    bool hasTextInput = false;
    int cancelResult = 0;
    int defaultResult = 1;
    FinishFunction onFinish;
    juce::TextEditor textEditor;
    juce::OwnedArray<juce::TextButton> buttons;
    juce::TextLayout messageLayout;
    int messageHeight = 0;
    juce::Rectangle<int> cardBounds;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (StyledModal)
};

/** Places a card over the host; without one the card is deleted. */
void attachStyledModal (std::unique_ptr<StyledModal> modal, juce::Component* host)
{
    if (host == nullptr || modal == nullptr)
        return;
    // The host is set before setBounds, because the resize that setBounds triggers computes the
    // card width from this host.
    modal->modalHostComponent = host;
    modal->setBounds (0, 0, host->getWidth(), host->getHeight());
    modal->setAlwaysOnTop (true);
    modal->setVisible (true);
    auto* card = modal.release();
    host->addChildComponent (card);
    card->toFront (true);
    // The keyboard is taken at once, now that the card is a showing child of the host.
    card->takeKeyboard();
}

/** A framework alert window that deletes itself when it is dismissed. */
class FallbackAlertCallback : public juce::ModalComponentManager::Callback
{
public:
    // The modal component manager owns this callback and deletes it after modalStateFinished.
    FallbackAlertCallback (juce::AlertWindow* w, std::function<void()> done) : window (w), onDismissed (std::move (done)) {}

    void modalStateFinished (int) override
    {
        if (auto* w = window.getComponent())
        {
            w->setLookAndFeel (nullptr);
            delete w;
        }
        if (onDismissed)
            onDismissed();
    }

private:
    juce::Component::SafePointer<juce::AlertWindow> window;
    std::function<void()> onDismissed;
};
} // namespace

bool isStyledModal (const juce::Component* component)
{
    return dynamic_cast<const StyledModal*> (component) != nullptr;
}

void dismissModalCards (juce::Component& host)
{
    // Children are walked from the last one down, so each delete leaves the indices still to visit
    // unchanged. Pending async deletions of these cards then find a null SafePointer.
    for (int i = host.getNumChildComponents(); --i >= 0;)
        if (auto* card = dynamic_cast<StyledModal*> (host.getChildComponent (i)))
            delete card;
}

void showFallbackAlert (const juce::String& title, const juce::String& message, std::function<void()> onDismissed)
{
    auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, nullptr);
    window->setLookAndFeel (&theme::PellucidaLookAndFeel::getInstance());
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    // The manager does not delete the window on dismissal; the callback does. Return and Escape
    // both give result 1.
    window->enterModalState (true, new FallbackAlertCallback (window, std::move (onDismissed)), false);
}

void showStyledAlert (const juce::String& title, const juce::String& message, std::function<void()> onClose)
{
    showStyledAlert (title, message, std::move (onClose), modalHost());
}

void showStyledAlert (const juce::String& title, const juce::String& message, std::function<void()> onClose,
                      juce::Component* host)
{
    if (host == nullptr)
    {
        showFallbackAlert (title, message, std::move (onClose));
        return;
    }
    // The result is ignored. OK, Return, Escape and a click outside all report 1 and call onClose
    // the same way.
    auto finish = [onClose = std::move (onClose)] (int, const juce::String&) {
        if (onClose)
            onClose();
    };
    attachStyledModal (std::make_unique<StyledModal> (title, message, std::vector<StyledModalButtonSpec> { { "OK", true, 1 } },
                                                      false, juce::String(), 1, std::move (finish)),
                       host);
}

void showStyledTextInput (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                          std::function<void (const juce::String&)> onDone, const juce::String& okLabel)
{
    showStyledTextInput (title, prompt, initialText, std::move (onDone), okLabel, modalHost());
}

void showStyledTextInput (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                          std::function<void (const juce::String&)> onDone, const juce::String& okLabel,
                          juce::Component* host)
{
    if (host == nullptr)
    {
        // Without a host the prompt is shown as a plain alert, and onDone receives an empty
        // string, as on cancel.
        showFallbackAlert (title, prompt, [onDone = std::move (onDone)] {
            if (onDone)
                onDone ({});
        });
        return;
    }
    auto finish = [onDone = std::move (onDone)] (int result, const juce::String& text) {
        if (onDone)
            onDone (result == 1 ? text : juce::String());
    };
    std::vector<StyledModalButtonSpec> specs { { "Cancel", false, 0 }, { okLabel, true, 1 } };
    attachStyledModal (std::make_unique<StyledModal> (title, prompt, std::move (specs), true, initialText, 0, std::move (finish)),
                       host);
}

void showStyledConfirm (const juce::String& title, const juce::String& message, const juce::String& okLabel,
                        const juce::String& cancelLabel, std::function<void (int)> onResult)
{
    showStyledConfirm (title, message, okLabel, cancelLabel, std::move (onResult), modalHost());
}

void showStyledConfirm (const juce::String& title, const juce::String& message, const juce::String& okLabel,
                        const juce::String& cancelLabel, std::function<void (int)> onResult, juce::Component* host)
{
    if (host == nullptr)
    {
        showFallbackAlert (title, message, [onResult = std::move (onResult)] {
            // The fallback alert has only an OK button, yet it reports 0, as a cancel would.
            if (onResult)
                onResult (0);
        });
        return;
    }
    auto finish = [onResult = std::move (onResult)] (int result, const juce::String&) {
        if (onResult)
            onResult (result);
    };
    // Cancel comes first, so it is laid out to the left of the default button.
    std::vector<StyledModalButtonSpec> specs { { cancelLabel.isEmpty() ? juce::String ("Cancel") : cancelLabel, false, 0 },
                                               { okLabel.isEmpty() ? juce::String ("OK") : okLabel, true, 1 } };
    attachStyledModal (std::make_unique<StyledModal> (title, message, std::move (specs), false, juce::String(), 0, std::move (finish)),
                       host);
}
} // namespace ui
} // namespace Pellucida
