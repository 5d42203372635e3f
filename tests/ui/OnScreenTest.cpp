#include "UiTestSupport.h"

#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

using namespace Pellucida;

namespace
{
void* volatile atomKeeper = nullptr; // the connection that holds the atoms, open to the end of the process

/** A bare virtual display has no window manager, so the window-manager atoms the framework
    looks up "if they exist" are missing and its first property query on them fails. A real
    desktop always has them; here they are created before the framework connects. */
void createWindowManagerAtoms()
{
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    using Close = int (*) (void*);
    auto open = reinterpret_cast<Open> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern> (dlsym (x11, "XInternAtom"));
    auto close = reinterpret_cast<Close> (dlsym (x11, "XCloseDisplay"));
    if (open != nullptr && intern != nullptr && close != nullptr)
        if (void* display = open (nullptr))
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                                      "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                      "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL" })
                intern (display, name, 0);
            // The connection stays open: a virtual server resets (and forgets the atoms) when
            // its last client disconnects.
            atomKeeper = display;
            (void) close;
        }
}

// Before main, so before the framework opens its own connection in the test environment.
[[maybe_unused]] const bool atomsCreated = [] {
    if (std::getenv ("DISPLAY") != nullptr)
        createWindowManagerAtoms();
    return true;
}();
} // namespace

// The editor in a real window: these run under a (virtual) X display and skip without one.
TEST (OnScreen, EditorOpensInAWindowAndCloses)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    PellucidaProcessor p;
    for (float scale : { 1.0f, 0.5f, 2.0f })
    {
        p.uiScale = scale;
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setOpaque (true);
        editor->addToDesktop (0);
        editor->setVisible (true);
        UiTest::pump (300);
        ASSERT_NE (editor->getPeer(), nullptr);
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (880.0f * scale));
        auto* typed = dynamic_cast<PellucidaProcessorEditor*> (editor.get());
        ASSERT_NE (typed, nullptr);
        typed->setAdvancedOpen (true);
        UiTest::pump (200);
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (488.0f * scale));
        editor->removeFromDesktop();
        editor.reset();
        p.advancedOpen = false;
    }
}

namespace
{
/** Puts the mouse pointer on a component of a window on the display: the pointer moves there,
    and the move reaches the window as the windowing system reports it (again, until the
    component is the one under the mouse: a bare virtual display drops some of its reports). */
bool hover (juce::Component& target)
{
    const auto position = target.getScreenBounds().getCentre().toFloat();
    juce::Desktop::setMousePosition (position.roundToInt());
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (int i = 0; i < 50 && source.getComponentUnderMouse() != &target; ++i)
    {
        if (auto* peer = target.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (position), {},
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        UiTest::pump (20);
    }
    return source.getComponentUnderMouse() == &target;
}
} // namespace

// The mouse pointer resting on the engine button brings up its tooltip (the reason when the
// GPU cannot be used), drawn over the window's content next to the button.
TEST (OnScreen, TheEngineButtonsTooltipAppearsUnderThePointer)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    PellucidaProcessor p;
    auto editor = std::make_unique<PellucidaProcessorEditor> (p, p.valueTreeState);
    editor->stopTimer();
    editor->firstUseNoticeShown = true;
    editor->loadingOverlay.setShown (false); // no model files here: the window would stay loading
    while (editor->loadingOverlay.isVisible())
        editor->loadingOverlay.tick();
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (true);
    UiTest::pump (300);
    const auto tip = editor->engineButton.getTooltip();
    ASSERT_TRUE (tip.isNotEmpty());
    EXPECT_FALSE (editor->tooltipWindow.isVisible());

    ASSERT_TRUE (hover (editor->engineButton));
    // The tip comes after the pointer rested for 0.7 s; the bound only matters when it never comes.
    for (int i = 0; i < 200 && ! editor->tooltipWindow.isVisible(); ++i)
        UiTest::pump (50);
    ASSERT_TRUE (editor->tooltipWindow.isVisible());
    EXPECT_EQ (editor->tooltipWindow.getParentComponent(), &editor->contentRoot);
    EXPECT_TRUE (editor->contentRoot.getLocalBounds().contains (editor->tooltipWindow.getBounds()));
    EXPECT_LT (editor->tooltipWindow.getBounds().getCentre().getDistanceFrom (editor->engineButton.getBounds().getCentre()), 150);
    const auto expected = editor->getLookAndFeel().getTooltipBounds (tip, {}, { 0, 0, 880, 394 });
    EXPECT_EQ (editor->tooltipWindow.getWidth(), expected.getWidth()) << "sized for the engine button's tip";

    // Moving on to a place without a tip hides it.
    ASSERT_TRUE (hover (editor->contentRoot));
    for (int i = 0; i < 200 && editor->tooltipWindow.isVisible(); ++i)
        UiTest::pump (50);
    EXPECT_FALSE (editor->tooltipWindow.isVisible());
    editor->removeFromDesktop();
}
