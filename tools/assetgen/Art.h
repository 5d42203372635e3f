#pragma once

// Shared drawing helpers of the asset generator. Everything is drawn with the framework's
// software renderer into images; nothing needs a display.
#include <juce_graphics/juce_graphics.h>

namespace AssetGen
{
/** The Inter faces the artwork writes its captions with, loaded from the installed font files. */
struct Faces
{
    juce::Typeface::Ptr regular, medium, bold;
};

/** Loads the three faces from a folder holding Inter-Regular.otf, Inter-Medium.otf and Inter-Bold.otf. */
Faces loadFaces (const juce::File& folder);

juce::Font font (const juce::Typeface::Ptr& face, float height);

/** Text with extra spacing between the letters, centred on (cx, baseline-centred cy). */
void drawSpacedText (juce::Graphics& g, const juce::String& text, const juce::Font& f, float cx, float cy,
                     float tracking, juce::Colour colour);

/** A brushed-metal fill: a vertical gradient with fine horizontal streaks (deterministic). */
void fillBrushedMetal (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom,
                       int seed, float streakAlpha);

/** Point at an angle measured clockwise from straight up. */
juce::Point<float> polar (juce::Point<float> centre, float radius, float radians);

// The colours the whole panel shares.
namespace Palette
{
const juce::Colour panelTop { 0xffdcd9d2 };
const juce::Colour panelBottom { 0xffc8c4bb };
const juce::Colour stripTop { 0xffbfbbb2 };
const juce::Colour stripBottom { 0xffb3afa6 };
const juce::Colour ink { 0xff26272a };
const juce::Colour inkSoft { 0xff55565a };
const juce::Colour accent { 0xffe59a2f };
const juce::Colour knobLight { 0xff4a4e55 };
const juce::Colour knobDark { 0xff1b1d21 };
} // namespace Palette

/** Writes an image as PNG (RGB images without alpha, ARGB images with alpha). */
bool writePng (const juce::Image& image, const juce::File& file);
juce::MemoryBlock encodePng (const juce::Image& image);

// The individual assets (see the .cpp files of the same names).
enum class KnobStyle
{
    bipolar,  // value arc from the centre position
    unipolar, // value arc from the minimum
    plain     // indicator only, no value arc
};
struct KnobArt
{
    KnobStyle style;
    juce::Colour arcColour;
};
/** One knob frame of 384 x 384 at a position 0..1 (minimum to maximum). */
juce::Image drawKnobFrame (const KnobArt& art, float position, bool withIndicator, bool withValueArc);
/** The knob's body for the locked display: the frame without indicator and value arc. */
juce::Image drawKnobBody (const KnobArt& art);
/** The highlight reference: the body on black, without alpha. */
juce::Image drawKnobHighlightReference (const KnobArt& art);
/** A VFS1 blob of n frames from minimum to maximum. */
juce::MemoryBlock writeFrameSet (const KnobArt& art, int frameCount);

juce::Image drawMainPanel (const Faces& faces);
juce::Image drawAdvancedStrip (const Faces& faces);
juce::Image drawMeterFace (const Faces& faces, int width, int height, bool powered, bool withAlpha);
juce::Image drawLeverSwitch (int frameWidth, int frameHeight, bool withAlpha, juce::Colour backgroundTop,
                             juce::Colour backgroundBottom, juce::Colour accent);
juce::Image drawRockerFrame (int width, int height, bool on, const Faces& faces);
juce::Image drawLamp();
juce::Image drawPresetButton (const Faces& faces, const juce::String& text, bool second);
juce::Image drawAboutBackground (const Faces& faces);
juce::Image drawLogoMark (const Faces& faces);
} // namespace AssetGen
