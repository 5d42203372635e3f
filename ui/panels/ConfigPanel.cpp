/*
 * Builds the configuration menu from item records and the state the editor writes into the panel.
 * Each menu choice either acts directly (the value-view tick, the dual-mono toggle, the presets
 * folder) or leaves a request flag for the editor. Every change to that shown state needs
 * rebuildConfigMenu before the next opening. Results arrive asynchronously, and they reach
 * handleConfigMenuResult only while the panel still exists.
 */
#include "ui/panels/ConfigPanel.h"

#include "core/processor/Parameters.h"
#include "core/processor/PluginStatics.h"
#include "ui/OwnMenus.h"
#include "ui/assets/EmbeddedAssets.h"

namespace Pellucida
{
namespace
{
// Returns null for an empty asset instead of decoding it, and the button then has no image.
std::unique_ptr<juce::Drawable> drawableAsset (int number)
{
    const auto asset = EmbeddedAssets::get (number);
    return asset.isEmpty() ? nullptr : juce::Drawable::createFromImageData (asset.data, asset.size);
}

void addItem (juce::PopupMenu& menu, const ConfigPanel::Item& item)
{
    menu.addItem (item.id, item.text, item.enabled, item.ticked);
}
} // namespace

ConfigPanel::ConfigPanel (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    setName ("configPanel");
    menuLook.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff171717));
    menuLook.setColour (juce::PopupMenu::textColourId, juce::Colour (0xffb3afa7));
    menuLook.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    menuLook.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff504c49));
    menuLook.setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xff96a0af));

    openFolder = [] (const juce::File& folder) { folder.startAsProcess(); };

    // engineStatus starts at -999, so this first call gets past the equality check. It fills the
    // GPU and CPU items for state 0: GPU greyed out as not available, and CPU ticked.
    setEngineStatus (0);

    buttonImage = drawableAsset (EmbeddedAssets::configButton);
    buttonImageHover = drawableAsset (EmbeddedAssets::configButtonOver);
    configButton.setButtonText ("Config");
    configButton.setImages (buttonImage.get(), buttonImageHover.get(), buttonImage.get());
    configButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
    configButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000));
    configButton.addListener (this);
    addAndMakeVisible (configButton);

    dualMonoButton.setClickingTogglesState (true);
    addChildComponent (dualMonoButton);
    dualMonoButton.addListener (this);
    // Without the parameter the toggle stays unattached and only flips locally.
    if (parameterState.getParameter (ParameterIds::dualMono) != nullptr)
        dualMonoAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            parameterState, ParameterIds::dualMono, dualMonoButton);
    dualMonoItem.ticked = dualMonoButton.getToggleState();
    rebuildConfigMenu();
}

ConfigPanel::~ConfigPanel()
{
    configButton.removeListener (this);
    dualMonoButton.removeListener (this);
    dualMonoAttachment.reset();
}

void ConfigPanel::resized()
{
    // A 4 px inset on every side, clamped so that a tiny panel gives zero size rather than a
    // negative one.
    configButton.setBounds (4, 4, std::max (0, getWidth() - 8), std::max (0, getHeight() - 8));
}

void ConfigPanel::rebuildConfigMenu()
{
    // Ids 1, 2, 4, 8, 9 and 15 come from the items and 3 and 6 are fixed. Ids 11 to 13 pick the
    // auto-gain mode, 14 snaps again and 21 to 26 choose a window size. handleConfigMenuResult
    // decodes the same numbers.
    menu.clear();
    menu.setLookAndFeel (&menuLook);
    addItem (menu, alwaysShowValuesItem);

    juce::PopupMenu autoGainMenu;
    addItem (autoGainMenu, autoGainItem);
    autoGainMenu.addSeparator();
    autoGainMenu.addItem (11, "Track (follows the material)", true, shownAutoGainMode == 0);
    autoGainMenu.addItem (12, "Static (controls only)", true, shownAutoGainMode == 1);
    autoGainMenu.addItem (13, "Snap (measured once on enable)", true, shownAutoGainMode == 2);
    autoGainMenu.addSeparator();
    // This item is enabled only in Snap mode (2) with auto gain ticked; its text shows when a
    // capture is in progress.
    autoGainMenu.addItem (14, shownCapturing ? "Snap again (capturing...)" : "Snap again",
                          shownAutoGainMode == 2 && autoGainItem.ticked, false);
    menu.addSubMenu ("Auto Gain", autoGainMenu);

    juce::PopupMenu sizeMenu;
    // The id is 21 plus the index: 125 % sits at index 3, so its id is 24, and it is ticked when
    // shownScaleIndex is 3.
    for (int i = 0; i < static_cast<int> (windowSizes.size()); ++i)
        sizeMenu.addItem (21 + i, juce::String (windowSizes[static_cast<size_t> (i)]) + "%", true, i == shownScaleIndex);
    menu.addSubMenu ("Window Size", sizeMenu);

    addItem (menu, dualMonoItem);
    menu.addSeparator();
    menu.addSectionHeader ("ENGINE");
    addItem (menu, gpuItem);
    addItem (menu, cpuItem);
    addItem (menu, rememberEngineItem);
    menu.addSeparator();
    menu.addItem (3, "Open Presets Directory");
    menu.addItem (6, "About");
}

void ConfigPanel::setEngineStatus (int state)
{
    if (state == engineStatus)
        return;
    engineStatus = state;
    // Example: state 3 enables GPU without a tick and ticks CPU. Only state 2 ticks GPU. Any state
    // outside 2 to 4 leaves GPU disabled, and state 1 gets the block-size text.
    gpuItem.text = state == 1 ? "GPU (unavailable: block size)" : (state >= 2 && state <= 4 ? "GPU" : "GPU (not available)");
    gpuItem.enabled = state >= 2 && state <= 4;
    gpuItem.ticked = state == 2;
    cpuItem.ticked = state != 2;
    rebuildConfigMenu();
}

void ConfigPanel::showConfigMenu()
{
    // The callback runs later; the SafePointer drops the result if the panel was deleted
    // meanwhile.
    juce::Component::SafePointer<ConfigPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withParentComponent (getParentComponent()),
                        [safe] (int result) {
                            if (auto* panel = safe.getComponent())
                                panel->handleConfigMenuResult (result);
                        });
    ui::OwnMenus::menuOpenedBy (*this);
}

void ConfigPanel::buttonClicked (juce::Button* button)
{
    if (button == &configButton)
        showConfigMenu();
}

void ConfigPanel::buttonStateChanged (juce::Button* button)
{
    // Keeps the menu tick in line with the toggle when it changes from elsewhere, such as through
    // the parameter, and rebuilds only on a mismatch.
    if (button == &dualMonoButton && dualMonoItem.ticked != dualMonoButton.getToggleState())
    {
        dualMonoItem.ticked = dualMonoButton.getToggleState();
        rebuildConfigMenu();
    }
}

void ConfigPanel::handleConfigMenuResult (int id)
{
    // A dismissed menu returns 0, which falls to default and does nothing.
    switch (id)
    {
        case 1:
            alwaysShowValuesItem.ticked = ! alwaysShowValuesItem.ticked;
            alwaysShowValues = alwaysShowValuesItem.ticked;
            rebuildConfigMenu();
            break;
        case 2:
            // Synchronous notification lets the attachment, when there is one, pass the new state
            // on before the tick is read back.
            dualMonoButton.setToggleState (! dualMonoItem.ticked, juce::sendNotificationSync);
            dualMonoItem.ticked = dualMonoButton.getToggleState();
            rebuildConfigMenu();
            break;
        case 3:
            if (presetRootFolder != juce::File() && presetRootFolder.exists() && openFolder)
                openFolder (presetRootFolder);
            break;
        case 4: autoGainToggleRequested = true; break;
        case 6: aboutRequested = true; break;
        case 8:
        case 9:
            preferGpu = id == 8;
            engineRequested = true;
            break;
        case 11:
        case 12:
        case 13:
            requestedAutoGainMode = id - 11;
            autoGainModeRequested = true;
            break;
        case 14: snapAgainRequested = true; break;
        case 15:
            // Requests the opposite of the tick now shown; the editor applies it.
            rememberEngine = ! rememberEngineItem.ticked;
            rememberEngineRequested = true;
            break;
        default:
            if (id >= 21 && id <= 26)
            {
                // Example: id 25 is index 4, which is 150 %, so requestedScale becomes 1.5.
                requestedScale = static_cast<float> (windowSizes[static_cast<size_t> (id - 21)]) / 100.0f;
                scaleRequested = true;
            }
            break;
    }
}
} // namespace Pellucida
