#include "UiTestSupport.h"

#include "core/PellucidaProcessor.h"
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
