#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Pellucida::ui
{
/** The pop-up menus that one window's components have opened, whatever look draws them, so that
    the window can close them when it goes. The framework leaves a menu open when the component
    that opened it goes away: the cut/copy/paste menu of a text field, for one, stays on the
    screen after its window has closed.

    A menu window becomes the window's when it appears on top of the modal stack while a mouse
    event inside the window is being handled (a text field opens its menu from its mouse-down),
    or when the window's code says it has just opened one (`menuOpenedBy`: a menu shown from code
    or from a posted message). A menu already open before that is never taken, so another
    window's menus stay another's. Message thread only. */
class OwnMenus : private juce::MouseListener
{
public:
    explicit OwnMenus (juce::Component& window);
    ~OwnMenus() override;

    /** Right after a component has shown a menu: the window that holds `opener` takes the newest
        menu as its own. Does nothing for a component outside every such window. */
    static void menuOpenedBy (juce::Component& opener);

    /** The window's menus that are still open, the most recent first. */
    std::vector<juce::Component*> openMenus() const;

    /** Closes the window's open menus, the most recent first (each closes the sub-menus it
        opened); their callbacks get 0, as for a dismissed menu. */
    void closeAll();

private:
    /** Takes the menu on top of the modal stack if it has appeared since the last look. */
    void look();
    void rememberModalStack();

    void mouseMove (const juce::MouseEvent&) override { look(); }
    void mouseEnter (const juce::MouseEvent&) override { look(); }
    void mouseExit (const juce::MouseEvent&) override { look(); }
    void mouseDown (const juce::MouseEvent&) override { look(); }
    void mouseDrag (const juce::MouseEvent&) override { look(); }
    void mouseUp (const juce::MouseEvent&) override { look(); }
    void mouseDoubleClick (const juce::MouseEvent&) override { look(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { look(); }

    juce::Component& window;
    std::vector<juce::Component::SafePointer<juce::Component>> seen; // the modal stack at the last look
    std::vector<juce::Component::SafePointer<juce::Component>> menus;

    JUCE_DECLARE_NON_COPYABLE (OwnMenus)
};
} // namespace Pellucida::ui
