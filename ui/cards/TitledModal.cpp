/*
 * Builds the checklist card: a title, a short message, a scrolling list of statements each with a
 * tick box, and a confirm button that is enabled only while every box is ticked.
 * showChecklistModal fills a PellucidaModal with the items, the tick boxes and a ChecklistBody
 * inside a viewport. showPellucidaModal then adds the card over the parent and gives it the
 * keyboard on the next message round. A result is reported once through report, and the card
 * deletes itself later through close.
 */
#include "ui/cards/TitledModal.h"

#include <cmath>

namespace Pellucida::velmora
{
namespace
{
const juce::Colour statementColour { 0xffe8eaed };

bool plainKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}

// Items are measured at the width less the 30 px tick column, with 14 px between them: three items
// of 20 px give 20 + 34 + 34 = 88.
int checklistHeight (const juce::StringArray& items, int width)
{
    const int itemWidth = std::max (1, width - 30);
    int total = 0;
    for (int i = 0; i < items.size(); ++i)
        total += measureChecklistItem (items[i], itemWidth) + (i > 0 ? 14 : 0);
    return total;
}

int modalButtonWidth (const juce::TextButton& button)
{
    const juce::Font font (14.0f, juce::Font::bold);
    // The width is the bold 14 px text plus 28 px of padding, and at least 100 px.
    return std::max (100, static_cast<int> (std::ceil (font.getStringWidthFloat (button.getButtonText()))) + 28);
}

/** The statements with their tick boxes, shown in the card's viewport. */
class ChecklistBody : public juce::Component
{
public:
    // The body refers to the card's items and tick boxes, so it must not outlive them; the card's
    // destructor resets it first.
    ChecklistBody (const juce::StringArray& itemList, juce::OwnedArray<juce::ToggleButton>& boxes) : items (itemList), tickBoxes (boxes) {}

    void paint (juce::Graphics& g) override
    {
        g.setColour (statementColour);
        g.setFont (juce::Font (13.0f));
        const int w = getWidth();
        int a = getHeight();
        const int textLeft = std::min (w, 30);
        int y = 0;
        for (const auto& item : items)
        {
            // paint and resized step through the items with the same heights and gaps, each
            // clamped to the height left, so that every statement lines up with its tick box.
            const int height = std::min (measureChecklistItem (item, std::max (1, w - 30)), a);
            g.drawFittedText (item, textLeft, y, w - textLeft, height, juce::Justification::topLeft, 12);
            const int gap = std::min (a - height, 14);
            a -= height + gap;
            y += height + gap;
        }
    }

    void resized() override
    {
        const int w = getWidth();
        int a = getHeight();
        int y = 0;
        for (int i = 0; i < items.size() && i < tickBoxes.size(); ++i)
        {
            tickBoxes[i]->setBounds (0, y, std::min (w, 20), 20);
            const int height = std::min (measureChecklistItem (items[i], std::max (1, w - 30)), a);
            const int gap = std::min (a - height, 14);
            a -= height + gap;
            y += height + gap;
        }
    }

private:
    const juce::StringArray& items;
    juce::OwnedArray<juce::ToggleButton>& tickBoxes;
};
} // namespace

int estimateMessageHeight (const juce::String& message)
{
    // Gives a rough 20 px for each started run of 48 characters: 100 characters give (2 + 1) * 20
    // = 60, and an empty message gives 20.
    return (message.length() / 48 + 1) * 20;
}

int measureChecklistItem (const juce::String& text, int width)
{
    juce::AttributedString s;
    s.append (text, juce::Font (13.0f), statementColour);
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (s, static_cast<float> (std::max (1, width)), 10000000.0f);
    float height = 0.0f;
    if (layout.getNumLines() > 0)
    {
        const auto& first = layout.getLine (0);
        const auto& last = layout.getLine (layout.getNumLines() - 1);
        // The height runs from the top of the first line's ascent to the bottom of the last line's
        // descent, plus 2 px, and is never under the 20 px of a tick box.
        height = (last.lineOrigin.y + last.descent) - (first.lineOrigin.y - first.ascent);
    }
    return std::max (20, static_cast<int> (std::ceil (height)) + 2);
}

PellucidaModal::PellucidaModal (int k, const juce::String& t, const juce::String& m) : kind (k), title (t), message (m)
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    primaryButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff5a9fd4));
    primaryButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff6eb1e6));
    primaryButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    primaryButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    secondaryButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    secondaryButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x14ffffff));
    secondaryButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe8eaed));
    secondaryButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (primaryButton);
    // The secondary button stays hidden until a cancel label is set.
    addChildComponent (secondaryButton);
}

PellucidaModal::~PellucidaModal()
{
    // The body is detached and destroyed first, because it refers to the items and tick boxes. The
    // tick boxes, whose clicks call back into this card, go last.
    bodyViewport.setViewedComponent (nullptr, false);
    body.reset();
    onResult = nullptr;
    tickBoxes.clear();
}

void PellucidaModal::report (bool confirmed)
{
    if (reported)
        return;
    reported = true;
    // A local copy keeps the call valid even if the callback deletes the card.
    auto callback = onResult;
    if (callback)
        callback (confirmed);
}

void PellucidaModal::close()
{
    // The card is marked closing at once, so topKeyboardModal skips it, and it is deleted on the
    // next message round. Keyboard focus is read before the delete and handed back to the host if
    // the card held it.
    closing = true;
    juce::Component::SafePointer<juce::Component> self (this);
    juce::Component::SafePointer<juce::Component> host (getParentComponent());
    juce::MessageManager::callAsync ([self, host] {
        if (auto* modal = dynamic_cast<PellucidaModal*> (self.getComponent()))
        {
            const bool heldKeyboard = modal->hasKeyboardFocus (true);
            delete modal;
            if (auto* h = host.getComponent(); h != nullptr && heldKeyboard)
                ui::returnKeyboard (*h);
        }
    });
}

void PellucidaModal::takeKeyboard()
{
    grabKeyboardFocus();
}

bool PellucidaModal::allChecked() const
{
    // Returns true when there are no tick boxes.
    for (auto* box : tickBoxes)
        if (! box->getToggleState())
            return false;
    return true;
}

void PellucidaModal::updateConfirmEnabled()
{
    // Only the checklist kind waits for its boxes; any other kind keeps the confirm button
    // enabled.
    primaryButton.setEnabled (kind != checklistKind || allChecked());
}

juce::Rectangle<int> PellucidaModal::getCardBounds() const
{
    const int w = getWidth(), h = getHeight();
    // The card is up to 400 px wide with 20 px free at each side. Its height adds the message
    // estimate, the checklist measured at the inner width (card width less 56) and 138 px of fixed
    // spacing, capped at the window height less 24.
    const int cardWidth = std::min (w - 40, 400);
    const int cardHeight = std::min (h - 24, estimateMessageHeight (message) + checklistHeight (items, cardWidth - 56) + 138);
    return { w / 2 - cardWidth / 2, h / 2 - cardHeight / 2, cardWidth, cardHeight };
}

void PellucidaModal::resized()
{
    const auto card = getCardBounds();
    const int innerLeft = card.getX() + 28, innerTop = card.getY() + 24;
    const int innerWidth = std::max (0, card.getWidth() - 56), innerHeight = std::max (0, card.getHeight() - 48);

    int rest = innerHeight;
    // Each step takes what it wants from the inner height, or whatever is left.
    auto take = [&rest] (int wanted) {
        const int v = std::min (rest, wanted);
        rest -= v;
        return v;
    };
    int y = innerTop;
    y += take (28);
    y += take (8);
    y += take (estimateMessageHeight (message));
    y += take (10);
    // The fixed steps add up to 90 px and the paddings to 48, which make the 138 in getCardBounds.
    // An uncapped card therefore gives the viewport exactly the checklist height; a capped card
    // gives it less, and the list scrolls.
    const int bodyTop = y;
    const int rowHeight = take (36);
    take (8);
    bodyViewport.setBounds (innerLeft, bodyTop, innerWidth, rest);
    if (body != nullptr)
    {
        const int bodyWidth = std::max (1, bodyViewport.getWidth());
        // The body keeps its full list height, and the viewport shows only part of it when it is
        // smaller.
        body->setSize (bodyWidth, checklistHeight (items, bodyWidth));
    }

    // The button row sits at the bottom of the inner area, not at y.
    const int rowY = innerTop + innerHeight - rowHeight;
    const int primaryWidth = std::min (innerWidth, modalButtonWidth (primaryButton));
    primaryButton.setBounds (innerLeft + innerWidth - primaryWidth, rowY, primaryWidth, rowHeight);
    if (secondaryButton.isVisible())
    {
        const int left = innerWidth - primaryWidth;
        const int gap = std::min (left, 8);
        const int width = std::min (left - gap, modalButtonWidth (secondaryButton));
        // The secondary button goes to the left of the primary, with up to 8 px between them,
        // squeezed into what the row has left.
        secondaryButton.setBounds (primaryButton.getX() - gap - width, rowY, width, rowHeight);
    }
}

void PellucidaModal::paint (juce::Graphics& g)
{
    // Paints a dimmed layer over the whole host, then the card with a six-ring shadow and a faint
    // border.
    g.fillAll (juce::Colour (0x8c000000));
    const auto card = getCardBounds();
    const auto cardF = card.toFloat();
    for (int n = 6; n >= 1; --n)
    {
        const float grow = static_cast<float> (n);
        g.setColour (juce::Colours::black.withAlpha (0.06f - 0.008f * grow));
        g.fillRoundedRectangle (cardF.getX() - grow, cardF.getY(), std::max (0.0f, cardF.getWidth() + 2.0f * grow),
                                std::max (0.0f, cardF.getHeight() + 2.0f * grow), 12.0f + grow);
    }
    g.setColour (juce::Colour (0xff1e2128));
    g.fillRoundedRectangle (cardF, 12.0f);
    g.setColour (juce::Colour (0x0effffff));
    g.drawRoundedRectangle (cardF.getX() + 0.5f, cardF.getY() + 0.5f, std::max (0.0f, cardF.getWidth() - 1.0f),
                            std::max (0.0f, cardF.getHeight() - 1.0f), 12.0f, 1.0f);

    const int innerLeft = card.getX() + 28, innerTop = card.getY() + 24;
    const int innerWidth = std::max (0, card.getWidth() - 56), innerHeight = std::max (0, card.getHeight() - 48);
    const int titleHeight = std::min (innerHeight, 28);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (title, innerLeft, innerTop, innerWidth, titleHeight, juce::Justification::centredLeft, true);

    int rest = innerHeight - titleHeight;
    const int gap = std::min (rest, 8);
    rest -= gap;
    g.setColour (juce::Colour (0xff8a909a));
    g.setFont (juce::Font (13.0f));
    // The message is drawn in grey, up to three lines, in the same estimated height that resized
    // reserves for it.
    g.drawFittedText (message, innerLeft, innerTop + titleHeight + gap, innerWidth,
                      std::min (rest, estimateMessageHeight (message)), juce::Justification::topLeft, 3);
}

void PellucidaModal::paintOverChildren (juce::Graphics& g)
{
    ui::paintKeyboardFocus (g, *this);
}

bool PellucidaModal::keyPressed (const juce::KeyPress& key)
{
    if (ui::handleCardNavigationKey (*this, key))
        return true;
    if (! plainKey (key))
        return false;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // Escape cancels even when the card shows no cancel button.
        report (false);
        close();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // Return with boxes still unticked is consumed and does nothing.
        if (allChecked())
        {
            report (true);
            close();
        }
        return true;
    }
    return false;
}

void showPellucidaModal (juce::Component* parent, std::unique_ptr<PellucidaModal> modal)
{
    if (parent == nullptr || modal == nullptr)
        return;
    modal->setBounds (0, 0, parent->getWidth(), parent->getHeight());
    modal->setAlwaysOnTop (true);
    modal->setVisible (true);
    auto* card = modal.release();
    parent->addChildComponent (card);
    card->toFront (true);
    juce::Component::SafePointer<juce::Component> safe (card);
    // The keyboard is taken on the next message round, and only if the card is still showing then.
    juce::MessageManager::callAsync ([safe] {
        if (auto* c = dynamic_cast<PellucidaModal*> (safe.getComponent()))
            if (c->isShowing())
                c->takeKeyboard();
    });
}

void showChecklistModal (juce::Component* parent, const juce::String& title, const juce::String& message,
                         const juce::StringArray& items, const juce::String& confirmLabel, const juce::String& cancelLabel,
                         std::function<void (bool)> onResult)
{
    auto modal = std::make_unique<PellucidaModal> (PellucidaModal::checklistKind, title, message);
    // Items are copied into the card before the body is made, since the body keeps a reference to
    // the card's own copy.
    modal->items = items;
    modal->onResult = std::move (onResult);
    modal->body = std::make_unique<ChecklistBody> (modal->items, modal->tickBoxes);

    auto* card = modal.get();
    for (int i = 0; i < modal->items.size(); ++i)
    {
        auto* box = modal->tickBoxes.add (new juce::ToggleButton());
        box->setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff5a9fd4));
        box->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff5a6068));
        // The raw card pointer is enough here, because the tick boxes belong to the card and are
        // destroyed with it.
        box->onClick = [card] { card->updateConfirmEnabled(); };
        modal->body->addAndMakeVisible (box);
    }
    modal->bodyViewport.setViewedComponent (modal->body.get(), false);
    modal->bodyViewport.setScrollBarsShown (true, false);
    // No stop of its own for Tab (it would show nothing); arrow keys from a tick box still
    // reach it and scroll.
    modal->bodyViewport.setWantsKeyboardFocus (false);
    modal->addAndMakeVisible (modal->bodyViewport);

    modal->primaryButton.setButtonText (confirmLabel);
    // The confirm button starts disabled, as no box is ticked yet; each tick box click checks it
    // again.
    modal->primaryButton.setEnabled (false);
    modal->secondaryButton.setButtonText (cancelLabel);
    // An empty cancel label leaves only the confirm button, while Escape still reports false.
    modal->secondaryButton.setVisible (cancelLabel.isNotEmpty());
    modal->primaryButton.onClick = [card] {
        if (card->allChecked())
        {
            card->report (true);
            card->close();
        }
    };
    modal->secondaryButton.onClick = [card] {
        card->report (false);
        card->close();
    };
    showPellucidaModal (parent, std::move (modal));
}
} // namespace Pellucida::velmora
