#include "CardTestSupport.h"

#include "ui/panels/PresetMenuItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace Pellucida;

namespace
{
juce::AlertWindow* findAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* w = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return w;
    return nullptr;
}
} // namespace

// Without an editor the messages fall back to the framework's alert window (a real window:
// runs under a virtual display).
TEST (OnScreen, MessagesWithoutAnEditorUseTheAlertWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    ASSERT_EQ (modalHost(), nullptr);

    int confirmResult = -1;
    ui::showStyledConfirm ("Sure?", "Message", {}, {}, [&] (int r) { confirmResult = r; });
    auto* alert = findAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    UiTest::pump (100);
    EXPECT_EQ (confirmResult, 0); // never confirmed without a card
    EXPECT_EQ (findAlert(), nullptr);

    juce::String typed = "unset";
    ui::showStyledTextInput ("New Folder", "Folder name:", "x", [&] (const juce::String& s) { typed = s; }, "OK");
    alert = findAlert();
    ASSERT_NE (alert, nullptr);
    static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    UiTest::pump (100);
    EXPECT_EQ (typed, "");

    // A processor without an editor shows its preset messages there too; once its editor is
    // open they come as cards, and after it closed as alert windows again.
    CardTest::PresetFixture f;
    {
        auto editor = f.openEditor();
        f.processor.presetManager->savePreset ("Card");
        EXPECT_EQ (CardTest::cardCount (editor->contentRoot), 1);
        EXPECT_EQ (findAlert(), nullptr);
    }
    f.processor.presetManager->savePreset ("Window");
    alert = findAlert();
    ASSERT_NE (alert, nullptr);
    static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    UiTest::pump (100);
    EXPECT_EQ (findAlert(), nullptr);
}

namespace
{
void findRows (juce::Component& c, juce::Array<Gui::PresetMenuItem*>& rows)
{
    if (auto* row = dynamic_cast<Gui::PresetMenuItem*> (&c))
        rows.add (row);
    for (auto* child : c.getChildren())
        findRows (*child, rows);
}

juce::Array<Gui::PresetMenuItem*> openRows()
{
    juce::Array<Gui::PresetMenuItem*> rows;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        findRows (*juce::Desktop::getInstance().getComponent (i), rows);
    return rows;
}
} // namespace

// The preset menu in a real window: a left click on a row loads the preset and closes the menu,
// a right click asks for a new name once the menu has closed, and a drag does nothing.
TEST (OnScreen, PresetMenuRowsLoadAndRename)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    CardTest::PresetFixture f;
    auto editor = f.openEditor();
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& manager = *f.processor.presetManager;
    manager.showStyledAlert = [] (const juce::String&, const juce::String&) {};
    manager.savePreset ("First");
    manager.savePreset ("Second");
    editor->presetPanel.setCurrentPreset ("Second");

    auto rowNamed = [] (const juce::String& name) -> Gui::PresetMenuItem* {
        for (auto* r : openRows())
            if (r->name == name)
                return r;
        return nullptr;
    };
    auto asComponent = [] (Gui::PresetMenuItem* r) -> juce::Component& { return *r; };

    editor->presetPanel.presetBox.showPopup();
    UiTest::pump (100);
    auto* first = rowNamed ("First");
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (rowNamed ("Second")->isCurrent);

    // A drag that ends on the row does nothing and keeps the menu open.
    const juce::Point<float> centre (10.0f, 10.0f);
    asComponent (first).mouseDown (UiTest::mouse (*first, centre, UiTest::left));
    asComponent (first).mouseUp (UiTest::mouse (*first, centre, UiTest::left, { 40.0f, 10.0f }, 1, true));
    UiTest::pump (50);
    ASSERT_NE (rowNamed ("First"), nullptr);
    EXPECT_EQ (editor->presetPanel.currentPath, "Second");

    asComponent (first).mouseDown (UiTest::mouse (*first, centre, UiTest::left));
    asComponent (first).mouseUp (UiTest::mouse (*first, centre, UiTest::left));
    UiTest::pump (100);
    EXPECT_EQ (editor->presetPanel.currentPath, "First");
    EXPECT_EQ (rowNamed ("First"), nullptr); // the menu closed
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    editor->presetPanel.presetBox.showPopup();
    UiTest::pump (100);
    auto* second = rowNamed ("Second");
    ASSERT_NE (second, nullptr);
    asComponent (second).mouseDown (UiTest::mouse (*second, centre, UiTest::right));
    asComponent (second).mouseUp (UiTest::mouse (*second, centre, UiTest::right));
    UiTest::pump (100);
    EXPECT_EQ (rowNamed ("Second"), nullptr);
    auto* card = CardTest::topCard (editor->contentRoot);
    ASSERT_NE (card, nullptr);
    auto* field = CardTest::childOfType<juce::TextEditor> (*card);
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "Second");
    CardTest::press (*card, juce::KeyPress::escapeKey);
    UiTest::pump (50);
    editor->removeFromDesktop();
}

// Menus and cards still open when the host closes the window go away with it.
TEST (OnScreen, OpenMenusAndCardsCloseWithTheWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    CardTest::PresetFixture f;
    int calls = 0;
    {
        auto editor = f.openEditor();
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->configPanel.showConfigMenu();
        editor->showAutoGainMenu (editor->autoGainToggle);
        editor->presetPanel.presetBox.showPopup();
        ui::showStyledConfirm ("Sure?", "x", {}, {}, [&] (int) { ++calls; }, &editor->contentRoot);
        UiTest::pump (100);
        EXPECT_GT (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        editor->removeFromDesktop();
    }
    UiTest::pump (300);
    auto* mcm = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < mcm->getNumModalComponents(); ++i)
        ADD_FAILURE() << typeid (*mcm->getModalComponent (i)).name() << " parent " << (mcm->getModalComponent (i)->getParentComponent() != nullptr)
                      << " desktop " << mcm->getModalComponent (i)->isOnDesktop();
    EXPECT_EQ (calls, 0);
}

namespace
{
/** The open menu windows drawn with a look (the panels' looks tell whose menu it is). */
int openMenusWith (const juce::LookAndFeel& look, juce::Component& content)
{
    int n = 0;
    auto count = [&] (juce::Component* c) {
        n += c->getName() == "menu" && c->isVisible() && &c->getLookAndFeel() == &look ? 1 : 0;
    };
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        count (juce::Desktop::getInstance().getComponent (i));
    for (auto* child : content.getChildren())
        count (child);
    return n;
}
} // namespace

// Two instances with their windows open: closing one closes its own menus only.
TEST (OnScreen, ClosingOneWindowLeavesTheMenusOfAnotherOpen)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    CardTest::PresetFixture first, second;
    auto kept = second.openEditor();
    kept->addToDesktop (0);
    kept->setVisible (true);
    // A menu closes itself while the process has no keyboard focus (the user went to another
    // program): the window takes it first.
    kept->toFront (true);
    for (int i = 0; i < 100 && ! juce::Process::isForegroundProcess(); ++i)
        UiTest::pump (50);
    ASSERT_TRUE (juce::Process::isForegroundProcess());
    kept->presetPanel.presetBox.showPopup();
    kept->configPanel.showConfigMenu();
    {
        auto closing = first.openEditor();
        closing->addToDesktop (0);
        closing->setVisible (true);
        closing->presetPanel.presetBox.showPopup();
        closing->showAutoGainMenu (closing->autoGainToggle);
        UiTest::pump (100);
        EXPECT_EQ (openMenusWith (closing->presetPanel.boxLookAndFeel, closing->contentRoot), 1);
        EXPECT_EQ (openMenusWith (closing->configPanel.menuLook, closing->contentRoot), 1);
        closing->removeFromDesktop();
    }
    UiTest::pump (100);
    EXPECT_EQ (openMenusWith (kept->presetPanel.boxLookAndFeel, kept->contentRoot), 1) << "the other window's preset menu";
    EXPECT_EQ (openMenusWith (kept->configPanel.menuLook, kept->contentRoot), 1) << "the other window's configuration menu";

    // Closing that window closes its menus as well.
    kept->removeFromDesktop();
    kept.reset();
    UiTest::pump (300);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

namespace
{
/** The menu windows on the screen (the framework names its menu windows "menu"). */
int visibleMenuWindows()
{
    int n = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c->getName() == "menu" && c->isVisible())
            ++n;
    return n;
}

/** A right-click on the middle of a component, through its window as the display reports it. */
void rightClick (juce::Component& c)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto position = peer->globalToLocal (c.getScreenBounds().getCentre().toFloat());
    for (const auto mods : { UiTest::right, juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
}
} // namespace

// The cut/copy/paste menu of a text field in the window is the window's menu too, whatever draws
// it: it goes with the window.
TEST (OnScreen, TextFieldMenusCloseWithTheWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    using Editor = PellucidaProcessorEditor;
    struct Case
    {
        const char* field;
        std::function<juce::TextEditor*(Editor&)> open;
    };
    const Case cases[] = {
        { "a knob's typed value", [] (Editor& e) -> juce::TextEditor* {
             auto& knob = *e.knobReduction;
             knob.mouseDoubleClick (UiTest::mouse (knob, knob.getLocalBounds().getCentre().toFloat(), UiTest::left));
             return knob.getEditLabel().getCurrentTextEditor();
         } },
        { "a card's text field", [] (Editor& e) -> juce::TextEditor* {
             ui::showStyledTextInput ("Rename Preset", "New name:", "Lead", {}, "OK", &e.contentRoot);
             auto* card = CardTest::topCard (e.contentRoot);
             return card != nullptr ? CardTest::childOfType<juce::TextEditor> (*card) : nullptr;
         } },
        { "the preset name", [] (Editor& e) -> juce::TextEditor* {
             auto* label = CardTest::childOfType<juce::Label> (e.presetPanel.presetBox);
             if (label == nullptr)
                 return nullptr;
             label->showEditor();
             return label->getCurrentTextEditor();
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        CardTest::PresetFixture f;
        {
            auto editor = f.openEditor();
            CardTest::hideLoadingOverlay (*editor);
            ASSERT_TRUE (CardTest::showInFront (*editor));
            auto* field = c.open (*editor);
            ASSERT_NE (field, nullptr);
            ASSERT_TRUE (field->isShowing());
            rightClick (*field);
            ASSERT_TRUE (UiTest::pumpUntil ([] { return visibleMenuWindows() == 1; }, 2000)) << "the field's menu opened";
            EXPECT_EQ (editor->ownMenus.openMenus().size(), 1u) << "the window knows the menu as its own";
            editor->removeFromDesktop();
        }
        const auto noMenuLeft = [] {
            return visibleMenuWindows() == 0 && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
        };
        EXPECT_TRUE (UiTest::pumpUntil (noMenuLeft, 1000)) << "a menu left on the screen after its window closed";
        juce::PopupMenu::dismissAllActiveMenus(); // none for the next case, whatever happened
        UiTest::pump (50);
    }
}

// An open card holds the keyboard: Tab and Shift+Tab go round its own buttons and fields and
// never out to the controls behind it, and Return acts on what holds the keyboard in the card,
// so no number of Tabs before Return changes a parameter, deletes a preset or opens anything
// behind the card. The keys come through the window as the windowing system delivers them.
TEST (OnScreen, TabAndReturnOnAnOpenCardStayInTheCard)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    CardTest::PresetFixture f;
    auto editor = f.openEditor();
    editor->stopTimer();
    CardTest::hideLoadingOverlay (*editor);
    ASSERT_TRUE (CardTest::showInFront (*editor));
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    auto& manager = *f.processor.presetManager;
    manager.showStyledAlert = [] (const juce::String&, const juce::String&) {};
    auto keep = [&] {
        manager.savePreset ("Keep");
        editor->presetPanel.setCurrentPreset ("Keep");
    };
    auto everythingBehind = [&] {
        juce::StringArray s;
        for (auto* p : f.processor.getParameters())
            s.add (juce::String (p->getValue()));
        s.add (f.processor.getAbInactiveState().toXmlString());
        for (const int flag : { (int) f.processor.abSelected.load(), (int) f.processor.advancedOpen.load(), f.processor.engineChoice.load(),
                                (int) editor->valueView.getToggleState(), (int) editor->aboutPanel.isVisible() })
            s.add (juce::String (flag));
        return s;
    };
    keep();
    const auto before = everythingBehind();
    auto& prefs = f.processor.getUiPrefs();
    prefs.eulaAckVersion = 0; // in memory only: nothing here saves the preferences

    const struct
    {
        const char* card;
        std::function<juce::Component*()> open;
    } cards[] = {
        { "delete confirmation",
          [&]() -> juce::Component* {
              editor->presetPanel.deletePresetClicked();
              return CardTest::topCard (editor->contentRoot);
          } },
        { "first-use notice",
          [&]() -> juce::Component* {
              editor->firstUseNoticeShown = false;
              editor->showChecklist();
              return editor->firstUseNotice.getComponent();
          } },
    };
    for (const auto& c : cards)
        for (int tabs = 0; tabs <= 14 && ! ::testing::Test::HasFailure(); ++tabs)
        {
            SCOPED_TRACE (juce::String (c.card) + ", Tab " + juce::String (tabs) + " times");
            auto* card = c.open();
            ASSERT_NE (card, nullptr);
            const auto inCard = [card] {
                auto* holder = juce::Component::getCurrentlyFocusedComponent();
                return holder == card || card->isParentOf (holder);
            };
            ASSERT_TRUE (UiTest::pumpUntil (inCard)) << "the card takes the keyboard";
            for (int i = 0; i < tabs; ++i)
                peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
            ASSERT_TRUE (inCard()) << "the keyboard left the card for "
                                   << juce::Component::getCurrentlyFocusedComponent()->getName();
            // Return on the card itself or its OK button confirms the deletion; anywhere else
            // in the card it does something of the card's own.
            auto* holder = juce::Component::getCurrentlyFocusedComponent();
            auto* button = dynamic_cast<juce::Button*> (holder);
            const bool confirmsDeletion = c.card == cards[0].card && (holder == card || (button != nullptr && button->getButtonText() == "OK"));
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
            UiTest::pump (50);

            EXPECT_EQ (everythingBehind(), before) << "a control behind the card acted";
            EXPECT_TRUE (editor->ownMenus.openMenus().empty()) << "a menu opened";
            EXPECT_EQ (f.presetFile ("Keep").existsAsFile(), ! confirmsDeletion);
            EXPECT_EQ (prefs.eulaAckVersion.load(), 0);
            EXPECT_EQ (CardTest::cardCount (editor->contentRoot), 0) << "a card left open, or opened from behind";

            ui::dismissModalCards (editor->contentRoot);
            if (auto* notice = editor->firstUseNotice.getComponent())
                delete notice;
            juce::PopupMenu::dismissAllActiveMenus();
            if (! f.presetFile ("Keep").existsAsFile())
                keep();
            UiTest::pump (20);
        }
    editor->removeFromDesktop();
}
