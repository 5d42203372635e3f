// Typing into the editor in a real window under a real window manager. The editor sits in a
// window of its own inside a host's window, as hosts embed it; the pointer clicks and the keys
// are the X server's own events (xdotool, through XTest), and openbox moves the desktop's focus
// as it does on a user's desktop.
//
// ctest runs these under a virtual display of their own (ui_tests_window_manager), which sets
// PELLUCIDA_TEST_START_WINDOW_MANAGER; elsewhere they skip, so that no window manager is ever
// started on a display the test does not own.
#include "CardTestSupport.h"

#include "core/processor/Parameters.h"
#include "ui/panels/PresetMenuItem.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Pellucida;

namespace
{
/** How long a step may take on a loaded machine; only a real hang runs into it. */
constexpr int deadline = 20000;

/** Runs a program to its end (a hung one is killed); whether it exited with 0. */
bool run (const juce::StringArray& command, juce::String* output = nullptr)
{
    juce::ChildProcess child;
    if (! child.start (command, output != nullptr ? juce::ChildProcess::wantStdOut : 0))
        return false;
    const auto text = output != nullptr ? child.readAllProcessOutput() : juce::String();
    if (! child.waitForProcessToFinish (30000))
    {
        child.kill();
        return false;
    }
    if (output != nullptr)
        *output = text;
    return child.getExitCode() == 0;
}

bool windowManagerRunning()
{
    juce::String out;
    return run ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, &out) && out.contains ("window id");
}

/** Moves the pointer over a point of a component and clicks there (button 1 left, 3 right).
    The message loop does not run meanwhile: the events wait in the queue, as they do while a
    busy window is still drawing. */
void clickAt (juce::Component& target, juce::Point<int> at, int clicks = 1, int button = 1)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto local = peer->getComponent().getLocalPoint (&target, at);
    const auto window = juce::String (static_cast<juce::int64> (reinterpret_cast<juce::pointer_sized_int> (peer->getNativeHandle())));
    ASSERT_TRUE (run ({ "xdotool", "mousemove", "--window", window, "--sync", juce::String (local.x), juce::String (local.y) }));
    ASSERT_TRUE (run ({ "xdotool", "click", "--repeat", juce::String (clicks), "--delay", "60", juce::String (button) }));
}

void click (juce::Component& target, int clicks = 1, int button = 1)
{
    clickAt (target, target.getLocalBounds().getCentre(), clicks, button);
}

/** Types into whatever holds the keyboard, then presses Return. */
void typeAndReturn (const juce::String& text)
{
    ASSERT_TRUE (run ({ "xdotool", "type", "--delay", "40", "--", text }));
    ASSERT_TRUE (run ({ "xdotool", "key", "Return" }));
}

/** openbox on the test's own display, for the whole suite. */
class WindowManager : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (std::getenv ("DISPLAY") == nullptr || std::getenv ("PELLUCIDA_TEST_START_WINDOW_MANAGER") == nullptr)
            return;
        wm = std::make_unique<juce::ChildProcess>();
        if (! wm->start (juce::StringArray { "openbox", "--sm-disable" }, 0))
        {
            wm.reset();
            return;
        }
        for (int i = 0; i < deadline / 100 && ! windowManagerRunning(); ++i)
            juce::Thread::sleep (100);
    }

    static void TearDownTestSuite()
    {
        if (wm != nullptr)
        {
            wm->kill();
            wm->waitForProcessToFinish (10000);
            wm.reset();
        }
    }

protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr || std::getenv ("PELLUCIDA_TEST_START_WINDOW_MANAGER") == nullptr)
            GTEST_SKIP() << "runs under ctest's own virtual display (ui_tests_window_manager)";
        ASSERT_NE (wm, nullptr) << "openbox could not be started";
        ASSERT_TRUE (wm->isRunning());
        ASSERT_TRUE (windowManagerRunning());
    }

    static inline std::unique_ptr<juce::ChildProcess> wm;
};

/** A top-level window that the window manager decorates. */
struct DesktopWindow : juce::DocumentWindow
{
    DesktopWindow (const juce::String& title, juce::Rectangle<int> bounds)
        : juce::DocumentWindow (title, juce::Colours::darkgrey, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, false);
        setBounds (bounds);
        addToDesktop();
        setVisible (true);
    }
};

/** The editor in a host: the host's plug-in window, the editor in a window of its own inside it
    (as a VST3 host attaches it), and the host's main window beside it. */
struct HostSession
{
    HostSession()
    {
        editor = fixture.openEditor();
        editor->stopTimer();
        CardTest::hideLoadingOverlay (*editor);
        fixture.processor.presetManager->showStyledAlert = [] (const juce::String&, const juce::String&) {};

        pluginWindow = std::make_unique<DesktopWindow> ("Plug-in", editor->getBounds().withPosition (40, 40));
        mainWindow = std::make_unique<DesktopWindow> ("Host", juce::Rectangle<int> (40, 600, 300, 200));
        UiTest::pumpUntil ([this] { return pluginWindow->isShowing() && mainWindow->isShowing(); }, deadline);
        wrapper.setSize (editor->getWidth(), editor->getHeight());
        wrapper.addAndMakeVisible (*editor);
        wrapper.addToDesktop (0, pluginWindow->getPeer()->getNativeHandle());
        wrapper.setVisible (true);
        UiTest::pumpUntil ([this] { return editor->isShowing(); }, deadline);
        UiTest::pump (300);
    }

    ~HostSession()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        wrapper.removeFromDesktop();
        wrapper.removeAllChildren();
        editor.reset();
        UiTest::pump (100);
    }

    /** The user clicks into the editor (it takes the keyboard) and then works in the host's main
        window: the framework remembers who held the keyboard in the plug-in's window. */
    void workElsewhereFirst()
    {
        click (editor->meter);
        UiTest::pump (300);
        click (*mainWindow);
        ASSERT_TRUE (UiTest::pumpUntil ([this] { return mainWindow->hasKeyboardFocus (true); }, deadline));
    }

    void openPresetMenu()
    {
        auto& box = editor->presetPanel.presetBox;
        clickAt (box, { box.getWidth() - 8, box.getHeight() / 2 }); // the arrow
        ASSERT_TRUE (UiTest::pumpUntil ([] { return menuWindow() != nullptr; }, deadline));
        UiTest::pump (300);
    }

    static juce::Component* menuWindow()
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    }

    juce::TextEditor* cardField()
    {
        auto* card = CardTest::topCard (editor->contentRoot);
        return card != nullptr ? CardTest::childOfType<juce::TextEditor> (*card) : nullptr;
    }

    float value (const char* id) const { return fixture.processor.valueTreeState.getRawParameterValue (id)->load(); }

    CardTest::PresetFixture fixture;
    std::unique_ptr<PellucidaProcessorEditor> editor;
    std::unique_ptr<DesktopWindow> pluginWindow, mainWindow;
    juce::Component wrapper;
};
} // namespace

TEST_F (WindowManager, AValueTypedIntoAKnobReachesItsParameter)
{
    HostSession s;
    s.workElsewhereFirst();
    auto& knob = *s.editor->knobReduction;
    ASSERT_EQ (s.value (ParameterIds::reduction), 60.0f);
    click (knob, 2);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return knob.getEditLabel().getCurrentTextEditor() != nullptr; }, deadline));
    UiTest::pump (300);
    typeAndReturn ("85");
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return s.value (ParameterIds::reduction) == 85.0f; }, deadline))
        << "Reduction is " << s.value (ParameterIds::reduction);
    EXPECT_TRUE (s.editor->hasKeyboardFocus (false)) << "the window has the keyboard again";
}

TEST_F (WindowManager, ANameTypedIntoThePresetBoxIsSaved)
{
    HostSession s;
    s.workElsewhereFirst();
    auto* label = CardTest::childOfType<juce::Label> (s.editor->presetPanel.presetBox);
    ASSERT_NE (label, nullptr);
    click (*label);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return label->isBeingEdited(); }, deadline));
    UiTest::pump (300);
    typeAndReturn ("Kick");
    UiTest::pump (300);
    click (s.editor->presetPanel.saveButton);
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return s.fixture.presetFile ("Kick").existsAsFile(); }, deadline));
}

TEST_F (WindowManager, ARenameCardFromTheMenuTakesTheTypedName)
{
    HostSession s;
    s.fixture.processor.presetManager->savePreset ("First");
    s.workElsewhereFirst();
    s.openPresetMenu();
    Gui::PresetMenuItem* row = nullptr;
    if (auto* menu = HostSession::menuWindow())
        for (auto* item : menu->getChildren())
            if (auto* r = CardTest::childOfType<Gui::PresetMenuItem> (*item); r != nullptr && r->name == "First")
                row = r;
    ASSERT_NE (row, nullptr);
    click (*row, 1, 3);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return s.cardField() != nullptr; }, deadline));
    UiTest::pump (300);
    ASSERT_TRUE (run ({ "xdotool", "key", "ctrl+a" })); // the field holds the old name
    typeAndReturn ("Lead");
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return s.fixture.presetFile ("Lead").existsAsFile(); }, deadline));
    EXPECT_FALSE (s.fixture.presetFile ("First").existsAsFile());
}

TEST_F (WindowManager, ANewFolderCardTakesTheTypedName)
{
    HostSession s;
    s.workElsewhereFirst();
    s.openPresetMenu();
    juce::Component* last = nullptr; // "+ New Folder...", the menu's last item
    for (auto* item : HostSession::menuWindow()->getChildren())
        if (item->isVisible() && (last == nullptr || item->getY() > last->getY()))
            last = item;
    ASSERT_NE (last, nullptr);
    click (*last);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return s.cardField() != nullptr; }, deadline));
    UiTest::pump (300);
    typeAndReturn ("Drums");
    const auto folder = s.fixture.processor.presetManager->getPresetsRoot().getChildFile ("Drums");
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return folder.isDirectory(); }, deadline));
    EXPECT_EQ (s.editor->presetPanel.saveFolder, "Drums");
}
