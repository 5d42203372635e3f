/*
 * Builds the plug-in window and keeps it in step with the processor. The controls live in
 * contentRoot at a fixed design width of 880 units and the design height; resized scales and
 * centres contentRoot with a transform, and the constrainer keeps the window at the design aspect
 * ratio. The 50 ms timer polls the processor's atomics and the undo manager, updates only what has
 * changed, and retries size requests that the host did not honour. Each editor registers its
 * contentRoot as a modal host while it lives and restores the preset manager's alert hook when it
 * closes.
 */
#include "ui/PellucidaProcessorEditor.h"

#include "core/processor/Parameters.h"
#include "ui/assets/EmbeddedAssets.h"
#include "ui/cards/StyledModal.h"
#include "ui/look/InterFonts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Pellucida
{
namespace
{
// The content components of the open editors, oldest first. The newest live one is the modal
// host; closing an editor removes only its own entry, so another open editor keeps a host.
std::vector<juce::Component::SafePointer<juce::Component>>& modalHosts()
{
    // A function-local static, so every editor in the process shares one list; entries are
    // SafePointers and turn null when their component is deleted.
    static std::vector<juce::Component::SafePointer<juce::Component>> hosts;
    return hosts;
}

// An empty asset gives a null Image; otherwise the decoded image comes from juce::ImageCache,
// keyed on the data.
juce::Image assetImage (int number)
{
    const auto asset = EmbeddedAssets::get (number);
    return asset.isEmpty() ? juce::Image() : juce::ImageCache::getFromMemory (asset.data, static_cast<int> (asset.size));
}

// Null when the asset is empty, so callers that pass the result on must accept a null drawable.
std::unique_ptr<juce::Drawable> drawable (int number)
{
    const auto asset = EmbeddedAssets::get (number);
    return asset.isEmpty() ? nullptr : juce::Drawable::createFromImageData (asset.data, asset.size);
}

FrameSet::Ptr frameSetOf (FrameSetCache& cache, int number)
{
    const auto asset = EmbeddedAssets::get (number);
    return cache.getOrCreate (asset.data, asset.size);
}

int roundF (float v) noexcept
{
    return juce::roundToInt (v);
}

void setSizeKeepingPosition (juce::Component& c, int w, int h)
{
    c.setSize (w, h);
}
} // namespace

// Walks from the newest entry back, skipping entries whose component has gone; null when no editor
// is open.
juce::Component* modalHost()
{
    auto& hosts = modalHosts();
    for (auto it = hosts.rbegin(); it != hosts.rend(); ++it)
        if (auto* c = it->getComponent())
            return c;
    return nullptr;
}

// Example: a wood box 1000 by 250 gives h0 = 220 (its height at 880 units wide), m = round(220 ×
// 103.4 / 111.3) = 204 and a = round(220 × 36.6 / 111.3) = 72, so the result is {220 + top bar,
// 276 + top bar, 204, 72}. An empty wood box falls back to h0 = 880.
PellucidaProcessorEditor::DesignHeights PellucidaProcessorEditor::designHeightsFor (const EditorLayout& l) noexcept
{
    const int h0 = (l.woodBox.w >= 1 && l.woodBox.h >= 1)
                       ? roundF (static_cast<float> (l.woodBox.h) * 880.0f / static_cast<float> (l.woodBox.w))
                       : 880;
    const int m = roundF (static_cast<float> (h0) * 103.4f / 111.3f);
    const int a = roundF (static_cast<float> (h0) * 36.6f / 111.3f);
    return { h0 + topBarHeight, m + a + topBarHeight, m, a };
}

// False for an unknown id as well as for a value at or below 0.5.
bool PellucidaProcessorEditor::parameterOn (const char* id) const
{
    auto* v = valueTreeState.getRawParameterValue (id);
    return v != nullptr && v->load() > 0.5f;
}

PellucidaProcessorEditor::PellucidaProcessorEditor (PellucidaProcessor& p, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p),
      processor (p),
      valueTreeState (state),
      frameSetCache (FrameSetCache::acquire()),
      configPanel (state)
{
    engineButton.state = -1;
    valueView.setClickingTogglesState (true);
    bypassDim.setInterceptsMouseClicks (true, true);
    loadingOverlay.setInterceptsMouseClicks (true, true);

    // The layout must be read before designHeightsFor uses it further down, and before any resized
    // call lays out the controls from it.
    layout = EditorLayout::read();
    backgroundImage = assetImage (EmbeddedAssets::mainBackground);
    // Sets alwaysShowValue from the preferences; the value-view button and setAlwaysShowValue read
    // it below.
    syncPreferences();

    addAndMakeVisible (contentRoot);
    contentRoot.addAndMakeVisible (meter);
    meter.setMode (3);
    meter.getNeedle().setGeometry (0.5075f, 1.3182f, 0.898f, -46.0f, 13.4f, -20.0f, 0.0f);
    meter.getNeedle().setColour (juce::Colour (0xff232323));
    meter.getNeedle().setThickness (1.3f);
    meter.getNeedle().setCalibration ({ { -20.0f, -45.99f }, { -10.0f, -36.9f }, { -7.0f, -28.81f }, { -5.0f, -20.92f },
                                        { -3.0f, -10.02f }, { -2.0f, -3.6f }, { -1.0f, 3.91f }, { 0.0f, 13.41f } });

    contentRoot.addAndMakeVisible (presetPanel);
    contentRoot.addAndMakeVisible (configPanel);

    undoImage = drawable (EmbeddedAssets::undo);
    undoOverImage = drawable (EmbeddedAssets::undoHover);
    redoImage = drawable (EmbeddedAssets::redo);
    redoOverImage = drawable (EmbeddedAssets::redoHover);
    // The hover image also serves as the pressed image.
    undoButton.setImages (undoImage.get(), undoOverImage.get(), undoOverImage.get());
    redoButton.setImages (redoImage.get(), redoOverImage.get(), redoOverImage.get());
    // Transparent backgrounds, so only the drawables show.
    for (auto* b : { &undoButton, &redoButton })
    {
        b->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
        b->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000));
        b->setEdgeIndent (3);
        contentRoot.addAndMakeVisible (*b);
    }

    abSwitch.setB (processor.abSelected.load());
    contentRoot.addAndMakeVisible (abSwitch);
    contentRoot.addAndMakeVisible (abCopy);

    engineButton.state = static_cast<int> (processor.engine.getEngineState());
    engineButton.updateStatus();
    contentRoot.addAndMakeVisible (engineButton);

    autoGainToggle.mainFont = makeFont (2, 14.0f);
    autoGainToggle.subFont = makeFont (1, 11.5f);
    // A click only raises the engine's capture flag; the engine picks the request up from there.
    autoGainToggle.hotSpot.onClick = [this] { processor.engine.captureRequested.exchange (true); };
    contentRoot.addAndMakeVisible (autoGainToggle);
    // The same auto-gain parameter is also attached to autogainSwitch below, so the top-bar toggle
    // and the strip switch follow each other through the parameter.
    autoGainToggleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        valueTreeState, ParameterIds::autoGain, autoGainToggle);

    valueView.setToggleState (alwaysShowValue, juce::dontSendNotification);
    contentRoot.addAndMakeVisible (valueView);

    bypassImage = drawable (EmbeddedAssets::powerButton);
    bypassOverImage = drawable (EmbeddedAssets::powerButtonOver);
    bypassOnImage = drawable (EmbeddedAssets::powerButtonOn);
    bypassOnOverImage = drawable (EmbeddedAssets::powerButtonOnOver);
    bypassButton.setImages (bypassImage.get(), bypassOverImage.get(), bypassOverImage.get(), nullptr, bypassOnImage.get(),
                            bypassOnOverImage.get(), bypassOnOverImage.get());
    bypassButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
    bypassButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000));
    bypassButton.setClickingTogglesState (true);
    bypassButton.setEdgeIndent (3);
    contentRoot.addAndMakeVisible (bypassButton);
    // Each attachment is made only when its parameter exists; otherwise the control stays unbound.
    if (valueTreeState.getParameter (ParameterIds::hostBypass) != nullptr)
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            valueTreeState, ParameterIds::hostBypass, bypassButton);

    setWantsKeyboardFocus (true);
    knobLabelFont = makeFont (1, 12.0f);

    // The editor listens to both switches; the destructor removes these listeners.
    limitSwitch = std::make_unique<FilmstripToggleButton> ("limit");
    limitSwitch->setStrip (assetImage (EmbeddedAssets::modeSwitch), 16);
    limitSwitch->setInverted();
    contentRoot.addAndMakeVisible (*limitSwitch);
    limitSwitch->addListener (this);
    if (valueTreeState.getParameter (ParameterIds::mode) != nullptr)
        modeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (valueTreeState, ParameterIds::mode, *limitSwitch);

    powerSwitch = std::make_unique<FilmstripToggleButton> ("power");
    powerSwitch->setStrip (assetImage (EmbeddedAssets::powerSwitch), 16);
    powerSwitch->setInverted();
    contentRoot.addAndMakeVisible (*powerSwitch);
    powerSwitch->addListener (this);
    if (valueTreeState.getParameter (ParameterIds::power) != nullptr)
        powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (valueTreeState, ParameterIds::power, *powerSwitch);

    knobOut = std::make_unique<FilmstripKnob3> ("KnobOut", -30.0f, 30.0f);
    knobOut->setLabelCentre (0.45755208f, 0.4893229f);
    // The slider's range matches the range given to the knob's constructor.
    setUpKnob (*knobOut, frameSetOf (*frameSetCache, EmbeddedAssets::outputKnobFrames), -30.0, 30.0, 0.1);
    knobOut->setBodyAndHighlight (assetImage (EmbeddedAssets::knobOutBody), assetImage (EmbeddedAssets::knobOutHighlight));
    contentRoot.addAndMakeVisible (*knobOut);
    if (auto* param = valueTreeState.getParameter (ParameterIds::outputGain))
    {
        outputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, ParameterIds::outputGain, *knobOut);
        knobOut->setGestureParameter (param, &processor.undoManager);
    }

    knobReduction = std::make_unique<FilmstripKnob3> ("knobReduction", 0.0f, 100.0f);
    knobReduction->setLabelCentre (0.49609375f, 0.4807292f);
    setUpKnob (*knobReduction, frameSetOf (*frameSetCache, EmbeddedAssets::reductionKnobFrames), 0.0, 100.0, 1.0);
    contentRoot.addAndMakeVisible (*knobReduction);
    if (auto* param = valueTreeState.getParameter (ParameterIds::reduction))
    {
        reductionAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, ParameterIds::reduction, *knobReduction);
        knobReduction->setGestureParameter (param, &processor.undoManager);
    }

    advancedStripImage = assetImage (EmbeddedAssets::advancedStrip);
    advancedToggle.onClick = [this] { setAdvancedOpen (! advancedOpen); };
    contentRoot.addAndMakeVisible (advancedToggle);

    // The auto-gain switch's two frames, the upper above the lower.
    const auto upper = assetImage (EmbeddedAssets::autoGainSwitchUpper);
    const auto lower = assetImage (EmbeddedAssets::autoGainSwitchLower);
    juce::Image composed;
    if (upper.isValid())
    {
        composed = juce::Image (juce::Image::ARGB, upper.getWidth(), upper.getHeight() * 2, true);
        juce::Graphics g (composed);
        g.drawImageAt (upper, 0, 0);
        if (lower.isValid())
            g.drawImageAt (lower, 0, upper.getHeight());
    }
    autogainSwitch = std::make_unique<FilmstripToggleButton> ("autogainSwitch");
    autogainSwitch->setStrip (composed, 6);
    autogainSwitch->setInverted();
    // Added hidden: updateAdvancedStrip shows it, the strip knobs and the readout only while the
    // advanced strip is open.
    contentRoot.addChildComponent (*autogainSwitch);
    autogainSwitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        valueTreeState, ParameterIds::autoGain, *autogainSwitch);

    lamp.image = assetImage (EmbeddedAssets::lamp);
    contentRoot.addChildComponent (lamp);

    agReadout.font = makeFont (1, 11.0f);
    agReadout.colour = juce::Colour (0xd9262626);
    agReadout.justification = juce::Justification::centred;
    agReadout.hotSpot.onClick = [this] { processor.engine.captureRequested.exchange (true); };
    contentRoot.addChildComponent (agReadout);

    addStripKnob (knobInTrim, "knobInTrim", -18.0f, 18.0f, 0.1, frameSetOf (*frameSetCache, EmbeddedAssets::inputTrimKnobFrames),
                  inTrimAttachment, ParameterIds::inputTrim);
    addStripKnob (knobOutTrim, "knobOutTrim", -18.0f, 18.0f, 0.1, frameSetOf (*frameSetCache, EmbeddedAssets::stripKnobFrames),
                  outTrimAttachment, ParameterIds::outputTrim);
    addStripKnob (knobMix, "knobMix", 0.0f, 1.0f, 0.001, frameSetOf (*frameSetCache, EmbeddedAssets::stripKnobFrames), mixAttachment,
                  ParameterIds::mix);

    // Run after all five knobs exist, since it skips null ones.
    setAlwaysShowValue (alwaysShowValue);

    // Added after the controls so that, once shown, they sit above them and take their mouse
    // clicks.
    contentRoot.addChildComponent (bypassDim);
    contentRoot.addChildComponent (loadingOverlay);
    contentRoot.addChildComponent (aboutPanel);
    contentRoot.addChildComponent (tooltipWindow);
    updateLoadingOverlay();

    const auto heights = designHeightsFor (layout);
    collapsedHeight = heights.collapsed;
    expandedHeight = heights.expanded;
    mainHeight = heights.main;
    stripHeight = heights.strip;

    // The processor's stored scale comes first, then the saved preference, clamped to 0.5–3; when
    // neither is positive the scale is 1. Example: a stored 0 with a preference of 4.0 gives 3.0.
    float s = processor.uiScale.load();
    if (! (s > 0.0f))
        s = processor.getUiPrefs().uiScale;
    s = s > 0.0f ? juce::jlimit (0.5f, 3.0f, s) : 1.0f;
    scale = s;

    advancedOpen = processor.advancedOpen.load();
    advancedToggle.setOpen (advancedOpen);
    updateAdvancedStrip();

    const int h = designHeight();
    setResizable (true, false);
    // Keeps the window at the 880-by-h design ratio, from half to three times the design size
    // (width 440 to 2640).
    constrainer.setFixedAspectRatio (h > 0 ? 880.0 / static_cast<double> (h) : 0.0);
    constrainer.setSizeLimits (440, h / 2, 2640, 3 * h);
    setConstrainer (&constrainer);

    corner = std::make_unique<ResetableCorner> (*this, &constrainer);
    addAndMakeVisible (*corner);
    corner->setAlwaysOnTop (true);

    // The heights are set by now, so the resized call this may trigger does not return early.
    setSize (roundF (880.0f * s), roundF (static_cast<float> (h) * s));

    if (valueTreeState.getParameter (ParameterIds::power) != nullptr)
    {
        poweredShown = parameterOn (ParameterIds::power);
        meter.setPowered (poweredShown);
    }

    // Run once every child exists, so none of them takes keyboard focus from the editor.
    leaveKeyboardWithEditor (contentRoot);
    modalHosts().emplace_back (&contentRoot);
    aboutPanel.setPluginFormat (processor.wrapperType);
    connectCommands();
    // The preset service's messages open as cards in this window while it is open.
    previousPresetAlert = processor.presetManager->showStyledAlert;
    // A SafePointer, so an alert raised after this window's content has gone gets a null host
    // instead of a dangling one.
    juce::Component::SafePointer<juce::Component> host (&contentRoot);
    processor.presetManager->showStyledAlert = [host] (const juce::String& title, const juce::String& message) {
        ui::showStyledAlert (title, message, {}, host.getComponent());
    };
    startTimer (50);
    setBufferedToImage (true);
}

// The timer stops first, so no tick runs against a window that is being taken apart.
PellucidaProcessorEditor::~PellucidaProcessorEditor()
{
    stopTimer();
    processor.presetManager->showStyledAlert = previousPresetAlert;
    // The menus its components opened go with the window, whatever draws them (the preset menu
    // and a text field's cut/copy/paste menu are windows of their own); their callbacks get 0.
    // Other windows of the plug-in keep theirs. Cards still open go too; their callbacks are
    // not called.
    ownMenus.closeAll();
    ui::dismissModalCards (contentRoot);
    if (auto* notice = firstUseNotice.getComponent())
        delete notice;
    auto& hosts = modalHosts();
    // Removes this editor's entry and any dead ones; the other editors' entries stay, so modalHost
    // still finds one of them.
    hosts.erase (std::remove_if (hosts.begin(), hosts.end(),
                                 [this] (const auto& h) { return h.getComponent() == nullptr || h.getComponent() == &contentRoot; }),
                 hosts.end());
    // Stops the bypass dimmer's fades before the components go.
    animator.cancelAllAnimations (false);
    if (limitSwitch != nullptr)
        limitSwitch->removeListener (this);
    if (powerSwitch != nullptr)
        powerSwitch->removeListener (this);
}

// No text box: the knob's own value and edit labels show the value, in the shared label font and
// colour.
void PellucidaProcessorEditor::setUpKnob (FilmstripKnob3& knob, FrameSet::Ptr frameSet, double minimum, double maximum, double interval)
{
    knob.font = knobLabelFont;
    knob.getValueLabel().setFont (knobLabelFont);
    knob.getEditLabel().setFont (knobLabelFont);
    knob.getValueLabel().setColour (juce::Label::textColourId, knobLabelColour);
    knob.getEditLabel().setColour (juce::Label::textColourId, knobLabelColour);
    knob.setFrameSet (std::move (frameSet));
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setRange (minimum, maximum, interval);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

// The attachment is reset before the slot is replaced, so it never outlives the slider it is bound
// to. The knob is added hidden and follows the advanced strip's visibility.
void PellucidaProcessorEditor::addStripKnob (std::unique_ptr<FilmstripKnob3>& slot, const juce::String& name, float minimum,
                                             float maximum, double interval, FrameSet::Ptr frameSet,
                                             std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment,
                                             const char* parameterId)
{
    attachment.reset();
    slot = std::make_unique<FilmstripKnob3> (name, minimum, maximum);
    setUpKnob (*slot, std::move (frameSet), minimum, maximum, interval);
    contentRoot.addChildComponent (*slot);
    if (auto* param = valueTreeState.getParameter (parameterId))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, parameterId, *slot);
        slot->setGestureParameter (param, &processor.undoManager);
    }
}

// Black shows in the margins left around the scaled content when the window's shape differs from
// the design ratio.
void PellucidaProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

// Null knobs are skipped, so this is safe to call before every knob has been built.
void PellucidaProcessorEditor::setAlwaysShowValue (bool on)
{
    for (auto* knob : { knobOut.get(), knobReduction.get(), knobInTrim.get(), knobOutTrim.get(), knobMix.get() })
        if (knob != nullptr)
            knob->setShowValueAlways (on);
    alwaysShowValue = on;
}

void PellucidaProcessorEditor::updateAdvancedStrip()
{
    const bool open = advancedOpen;
    if (autogainSwitch != nullptr)
        autogainSwitch->setVisible (open);
    agReadout.setVisible (open);
    for (auto* knob : { knobInTrim.get(), knobOutTrim.get(), knobMix.get() })
        if (knob != nullptr)
            knob->setVisible (open);
    // The timer also recomputes the lamp's visibility on each tick.
    lamp.setVisible (open && parameterOn (ParameterIds::autoGain));
}

// The flag is written to the processor too, so the timer's comparison with it does not fire again
// and the setting survives the window.
void PellucidaProcessorEditor::setAdvancedOpen (bool open)
{
    advancedOpen = open;
    processor.advancedOpen.exchange (open);
    advancedToggle.setOpen (open);
    updateAdvancedStrip();

    // The limits and the aspect ratio follow the new design height; the minimum is never negative
    // and the maximum never below the minimum.
    const int h = designHeight();
    const int minimumHeight = std::max (0, h / 2);
    constrainer.setSizeLimits (440, minimumHeight, 2640, std::max (minimumHeight, 3 * h));
    constrainer.setFixedAspectRatio (h > 0 ? 880.0 / static_cast<double> (h) : 0.0);

    requestedWidth = roundF (880.0f * scale);
    requestedHeight = roundF (static_cast<float> (h) * scale);
    // Two tries: the timer re-requests the size up to twice if the host has not applied it.
    resizeTries = 2;
    sizeCheckDue = 0;
    setSizeKeepingPosition (*this, requestedWidth, requestedHeight);
    // Called directly because setSize does not call resized when the window size is unchanged, yet
    // the layout must follow the new design height.
    resized();
    contentRoot.repaint();
}

// Clearing sizeCheckDue cancels a pending size check, so it cannot fight this request.
void PellucidaProcessorEditor::requestSize (int width, int height)
{
    requestedWidth = width;
    requestedHeight = height;
    resizeTries = 2;
    sizeCheckDue = 0;
    setSizeKeepingPosition (*this, width, height);
}

// Example: s = 1.25 asks for 1100 wide and 1.25 times the design height.
void PellucidaProcessorEditor::requestScale (float s)
{
    s = juce::jlimit (0.5f, 3.0f, s);
    requestSize (roundF (880.0f * s), roundF (static_cast<float> (designHeight()) * s));
}

void PellucidaProcessorEditor::resetSize()
{
    requestSize (880, designHeight());
}

void PellucidaProcessorEditor::resized()
{
    // Skipped until the design heights are known, so an early resize in the constructor lays
    // nothing out.
    if (collapsedHeight <= 0)
        return;
    const int h = designHeight();
    const int w = getWidth(), hw = getHeight();
    // While a request is still being retried and the window is more than 2 px off it, the scale is
    // not recomputed, so an intermediate host size is not taken as the user's choice.
    const bool pending = resizeTries > 0 && (std::abs (w - requestedWidth) > 2 || std::abs (hw - requestedHeight) > 2);
    if (! pending)
    {
        // The largest scale that fits both ways. Example: a 1100-by-400 window over a 300-unit
        // design height gives min(1.333, 1.25) = 1.25, so the content is 1100 by 375, moved down
        // by floor(25 / 2) = 12.
        const float s = std::min (static_cast<float> (hw) / static_cast<float> (h), static_cast<float> (w) / 880.0f);
        if (std::abs (s - scale) > 0.0001f)
        {
            scale = s;
            processor.uiScale.store (s);
            // Starts the one-second wait after which the timer's panel steps save the scale
            // preference.
            scaleChangedAt = millisecondCounter();
        }
    }
    contentRoot.setTransform (juce::AffineTransform::scale (scale).translated (
        std::floor ((static_cast<float> (w) - 880.0f * scale) * 0.5f), std::floor ((static_cast<float> (hw) - static_cast<float> (h) * scale) * 0.5f)));
    contentRoot.setBounds (0, 0, 880, h);
    if (corner != nullptr)
        corner->setBounds (w - 16, hw - 16, 16, 16);
    layoutContent();

    if (pending)
        return;
    // A window within 2 px of the scaled design needs no check. Otherwise a check is set for 400
    // ms later, unless this is the size already seen before the last corrective request, so a host
    // that refuses the same size is not asked again and again.
    if (std::abs (w - roundF (880.0f * scale)) <= 2 && std::abs (hw - roundF (static_cast<float> (h) * scale)) <= 2)
        sizeCheckDue = 0;
    else if (w != lastSeenWidth || hw != lastSeenHeight)
        sizeCheckDue = millisecondCounter() + 400;
}

// Waits while a request is being retried; the int32 difference keeps the due-time test right when
// the millisecond counter wraps.
void PellucidaProcessorEditor::checkSize()
{
    if (sizeCheckDue == 0 || resizeTries > 0)
        return;
    if (static_cast<juce::int32> (millisecondCounter() - sizeCheckDue) < 0)
        return;
    sizeCheckDue = 0;
    const int w = roundF (880.0f * scale), h = roundF (static_cast<float> (designHeight()) * scale);
    if (std::abs (getWidth() - w) <= 2 && std::abs (getHeight() - h) <= 2)
        return;
    // Remembered so that resized does not schedule another check if the host comes back with this
    // same size.
    lastSeenWidth = getWidth();
    lastSeenHeight = getHeight();
    requestSize (w, h);
}

void PellucidaProcessorEditor::layoutContent()
{
    // The panel boxes map into the area below the top bar, collapsedHeight minus the bar high.
    const int y0 = std::min (collapsedHeight, topBarHeight);
    const int H = collapsedHeight - y0;
    const auto target = juce::Rectangle<int> (0, y0, 880, H);
    meter.setBounds (layout.mapRect (layout.meter, target));
    if (limitSwitch != nullptr)
        limitSwitch->setBounds (layout.mapRect (layout.switchLeft, target));
    if (powerSwitch != nullptr)
        powerSwitch->setBounds (layout.mapRect (layout.switchRight, target));
    if (knobOut != nullptr)
        knobOut->setBounds (layout.mapRect (layout.knobLeft, target));
    if (knobReduction != nullptr)
        knobReduction->setBounds (layout.mapRect (layout.knobRight, target));

    // u is the main panel's height per 111.3 units, the same ratio designHeightsFor uses.
    const float u = static_cast<float> (H) / 111.3f;
    const float F = u * 95.6f + static_cast<float> (y0);
    const auto toggleArea = juce::Rectangle<float> (61.2945556640625f, F - 4.0f, 83.46607208251953f, std::max (0.0f, u * 3.1f + 8.0f));
    const auto bounds = toggleArea.getSmallestIntegerContainer();
    advancedToggle.setBounds (bounds);
    // The pill is given in the toggle's own coordinates, so the bounds' origin is subtracted.
    advancedToggle.pill = { 65.2945556640625f - static_cast<float> (bounds.getX()), F - static_cast<float> (bounds.getY()),
                            75.46607208251953f, u * 3.1f };
    advancedToggle.repaint();

    // K is the top of the advanced strip in content units and J its height per 36.6 units, as in
    // designHeightsFor's strip share.
    const int K = mainHeight + y0;
    const float J = static_cast<float> (stripHeight) / 36.6f;
    const float k = static_cast<float> (K);
    if (autogainSwitch != nullptr)
        autogainSwitch->setBounds (128, roundF (J * 1.8f + k), 88, roundF (J * 27.0f));
    lamp.setBounds (227, roundF (J * 12.1f + k), 12, roundF (J * 3.8f));
    agReadout.setBounds (200, roundF (J * 17.2f + k), 66, roundF (J * 4.6f));
    if (knobInTrim != nullptr)
        knobInTrim->setBounds (305, roundF (J * 17.25f + k - 48.56077575683594f), 97, 97);
    if (knobOutTrim != nullptr)
        knobOutTrim->setBounds (478, roundF (J * 17.31f + k - 48.56077575683594f), 97, 97);
    if (knobMix != nullptr)
        knobMix->setBounds (659, roundF (J * 17.33f + k - 48.56077575683594f), 97, 97);

    const int h = designHeight();
    loadingOverlay.setBounds (0, 0, 880, h);
    aboutPanel.setBounds (0, 0, 880, h);
    // Starts below the 30-unit top bar, so the bar's controls, the bypass button among them, stay
    // visible and usable while bypassed.
    bypassDim.setBounds (0, 30, 880, h - 30);

    presetPanel.setBounds (0, 0, 340, 30);
    undoButton.setBounds (348, 4, 22, 22);
    redoButton.setBounds (376, 4, 22, 22);
    abSwitch.setBounds (404, 4, 44, 22);
    abCopy.setBounds (452, 4, 30, 22);
    autoGainToggle.setBounds (595, 0, 132, 30);
    engineButton.setBounds (735, 0, 40, 30);
    valueView.setBounds (779, 0, 30, 30);
    bypassButton.setBounds (820, 4, 22, 22);
    configPanel.setBounds (850, 0, 30, 30);
}

void PellucidaProcessorEditor::updateLoadingOverlay()
{
    auto& engine = processor.engine;
    const bool loading = engine.isLoading();
    // A failure counts only once loading has finished.
    const bool failed = ! loading && engine.modelsUnavailable();
    if (! failed)
    {
        loadingOverlay.setFailure ({});
    }
    else if (loadingOverlay.getFailure().isEmpty() || engine.modelFailureCount.load() != modelFailureShown)
    {
        // The count before the text: the text is at least as new, and a newer failure is taken
        // at the next tick.
        modelFailureShown = engine.modelFailureCount.load();
        loadingOverlay.setFailure (juce::String::fromUTF8 (engine.modelFailure().c_str()));
    }
    // The overlay is shown or hidden only when the wanted state changes.
    if ((loading || failed) != loadingOverlay.isWanted())
        loadingOverlay.setShown (loading || failed);
}

void PellucidaProcessorEditor::timerCallback()
{
    // The displays that follow the processor. The configuration panel's requests, the preset
    // panel, the first-use notice and the preferences come with those parts of the editor.
    updateLoadingOverlay();

    showChecklist();
    presetPanel.updateModifiedMarker();

    checkSize();
    // Each tick re-requests a size that is more than 2 px off until it matches or the tries run
    // out.
    if (resizeTries > 0)
    {
        if (std::abs (getWidth() - requestedWidth) > 2 || std::abs (getHeight() - requestedHeight) > 2)
        {
            --resizeTries;
            setSizeKeepingPosition (*this, requestedWidth, requestedHeight);
        }
        else
        {
            resizeTries = 0;
        }
    }

    // Follows a change made elsewhere to the processor's flag, such as another editor of the same
    // processor.
    if (processor.advancedOpen.load() != advancedOpen)
        setAdvancedOpen (processor.advancedOpen.load());

    const bool canUndo = processor.undoManager.canUndo(), canRedo = processor.undoManager.canRedo();
    // The buttons change only when the undo state changes; a disabled button is dimmed to 0.59
    // alpha.
    if (canUndo != undoEnabledShown)
    {
        undoEnabledShown = canUndo;
        undoButton.setEnabled (canUndo);
        undoButton.setAlpha (canUndo ? 1.0f : 0.59f);
    }
    if (canRedo != redoEnabledShown)
    {
        redoEnabledShown = canRedo;
        redoButton.setEnabled (canRedo);
        redoButton.setAlpha (canRedo ? 1.0f : 0.59f);
    }

    if (processor.abSelected.load() != abSwitch.isB)
        abSwitch.setB (processor.abSelected.load());

    // Mode 3 is the mode set in the constructor; the meter then shows the processor's gain
    // reduction.
    if (meter.getMode() == 3)
        meter.setLevel (processor.gainReductionDb.load());

    if (valueTreeState.getParameter (ParameterIds::power) != nullptr)
    {
        const bool powered = parameterOn (ParameterIds::power);
        if (powered != poweredShown)
        {
            meter.setPowered (powered);
            poweredShown = powered;
        }
    }

    if (valueTreeState.getParameter (ParameterIds::hostBypass) != nullptr)
    {
        const bool bypassed = parameterOn (ParameterIds::hostBypass);
        if (bypassed != hostBypassShown)
        {
            hostBypassShown = bypassed;
            if (bypassed)
            {
                // Starts from alpha 0 and fades in over 150 ms; the fade out is run only when the
                // dimmer is on the screen.
                bypassDim.setAlpha (0.0f);
                bypassDim.setVisible (true);
                animator.fadeIn (&bypassDim, 150);
            }
            else
            {
                if (bypassDim.isShowing())
                    animator.fadeOut (&bypassDim, 150);
                bypassDim.setVisible (false);
            }
        }
    }

    auto& engine = processor.engine;
    const bool t = engine.autoGainEnabled.load();
    const float autoGainDb = engine.autoGainDb.load();
    const int autoGainMode = engine.autoGainMode.load();
    const bool capturing = engine.autoGainCapturing.load();
    // Flips every 400 ms: at a counter of 1200, 1200 / 400 = 3 is odd.
    const bool oddPhase = ((millisecondCounter() / 400) % 2) == 1;
    if (knobOut != nullptr)
    {
        // While auto gain is on, the output knob shows the auto-gain value less 10 dB; for example
        // 2.5 shows as -7.5. The lock changes only when the on state changes.
        if (t)
            knobOut->setDisplayOverride (autoGainDb - 10.0f);
        else if (knobOut->isOverrideActive())
            knobOut->clearDisplayOverride();
        if (t != autoGainShownOnKnob)
        {
            autoGainShownOnKnob = t;
            knobOut->setLocked (t);
        }
    }

    juce::String text;
    // Example: 2.5 dB reads "+2.5 dB" in mode 0, "+2.5 S" in mode 1 and "+2.5" in mode 2; -1.0
    // reads "-1.0 dB". The text is empty while auto gain is off.
    if (t)
    {
        text = (autoGainDb > 0.0f ? "+" : "") + juce::String (autoGainDb, 1);
        text += autoGainMode == 1 ? " S" : (autoGainMode == 2 ? "" : " dB");
    }
    // 0 unless auto gain is on in mode 2; then 1, or 2 on odd phases while capturing, so the hot
    // spot blinks during a capture.
    const int mode = (! t || autoGainMode != 2) ? 0 : ((capturing && oddPhase) ? 2 : 1);

    // The readout takes clicks only while its hot spot is active, which lets a click request a
    // capture.
    agReadout.setInterceptsMouseClicks (mode != 0, false);
    agReadout.showDot = mode != 0;
    if (agReadout.text != text)
    {
        agReadout.text = text;
        agReadout.repaint();
    }
    agReadout.updateHotSpotArea();
    if (agReadout.hotSpot.mode != mode)
    {
        agReadout.hotSpot.mode = mode;
        if (mode == 0)
            agReadout.hotSpot.setHovered (false);
        agReadout.repaint();
    }
    if (autoGainToggle.subText != text)
    {
        autoGainToggle.subText = text;
        autoGainToggle.repaint();
    }
    // The top-bar toggle's hot spot is active only while it shows text; when it turns off, its
    // pressed and hover states are cleared too.
    const int toggleMode = text.isNotEmpty() ? mode : 0;
    if (autoGainToggle.hotSpot.mode != toggleMode)
    {
        autoGainToggle.hotSpot.mode = toggleMode;
        if (toggleMode == 0)
        {
            autoGainToggle.hotSpot.pressed = false;
            autoGainToggle.hotSpot.setHovered (false);
        }
        autoGainToggle.repaint();
    }

    // Lit while auto gain is on, blinking on the odd phases of a capture.
    const bool lit = t && ! (capturing && oddPhase);
    if (lit != lamp.lit)
    {
        lamp.lit = lit;
        lamp.repaint();
    }
    // Shown only while the strip's auto-gain switch is visible, that is while the advanced strip
    // is open.
    const bool lampVisible = t && autogainSwitch != nullptr && autogainSwitch->isVisible();
    if (lamp.isVisible() != lampVisible)
        lamp.setVisible (lampVisible);

    // The configuration panel's requests and the preferences are handled after the displays above
    // are brought up to date.
    timerPanelSteps();

    const int state = static_cast<int> (engine.getEngineState());
    // The engine button is updated only when the engine's state changes.
    if (state != engineButton.state)
    {
        engineButton.state = state;
        engineButton.updateStatus();
    }
}
} // namespace Pellucida
