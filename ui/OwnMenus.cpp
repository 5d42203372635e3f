#include "ui/OwnMenus.h"

#include <algorithm>

namespace Pellucida::ui
{
namespace
{
std::vector<OwnMenus*>& trackers()
{
    static std::vector<OwnMenus*> all;
    return all;
}

/** Whether a modal component is one of the framework's menu windows, which it names "menu" (a
    label being edited is modal too, but it is part of the window and goes with it). */
bool isMenuWindow (const juce::Component& c)
{
    return c.getName() == "menu";
}

template <typename Pointers>
bool holds (const Pointers& list, const juce::Component* c)
{
    return std::any_of (list.begin(), list.end(), [c] (const auto& p) { return p.getComponent() == c; });
}
} // namespace

OwnMenus::OwnMenus (juce::Component& w) : window (w)
{
    trackers().push_back (this);
    window.addMouseListener (this, true);
    rememberModalStack(); // the menus open now are other windows'
}

OwnMenus::~OwnMenus()
{
    window.removeMouseListener (this);
    auto& all = trackers();
    all.erase (std::remove (all.begin(), all.end(), this), all.end());
}

void OwnMenus::menuOpenedBy (juce::Component& opener)
{
    for (auto* tracker : trackers())
        if (&tracker->window == &opener || tracker->window.isParentOf (&opener))
            tracker->look();
}

void OwnMenus::look()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    // The stack only grows at the top: a menu opened since the last look is the newest one. A
    // mouse event reaches this window only when no other window's menu is on top.
    if (auto* top = modal.getModalComponent (0); top != nullptr && isMenuWindow (*top) && ! holds (seen, top) && ! holds (menus, top))
        menus.emplace_back (top);

    rememberModalStack();
    menus.erase (std::remove_if (menus.begin(), menus.end(), [] (const auto& m) { return m.getComponent() == nullptr; }), menus.end());
}

void OwnMenus::rememberModalStack()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    seen.clear();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        seen.emplace_back (modal.getModalComponent (i));
}

std::vector<juce::Component*> OwnMenus::openMenus() const
{
    std::vector<juce::Component*> open;
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* c = modal.getModalComponent (i); holds (menus, c))
            open.push_back (c);
    return open;
}

void OwnMenus::closeAll()
{
    // From the most recent one down: when the host has already taken the window off the screen,
    // a menu inside the content has no window of its own, and the framework must never find one
    // of those on top of the modal stack while it brings another window's menus to the front.
    std::vector<juce::Component::SafePointer<juce::Component>> open;
    for (auto* c : openMenus())
        open.emplace_back (c);
    // A menu closes itself and the sub-menus it opened on Escape.
    for (auto& menu : open)
        if (auto* c = menu.getComponent(); c != nullptr && c->isCurrentlyModal (false))
            c->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    menus.clear();
}
} // namespace Pellucida::ui
