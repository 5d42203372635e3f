// pellucida-assetgen: draws the editor's images and knob frame sets and writes them as files.
// Usage: pellucida-assetgen <output folder> <folder with Inter-Regular/Medium/Bold.otf>
#include "Art.h"

#include "tools/common/StandardOutput.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using namespace AssetGen;

// Interpolates between the panel's top and bottom colours; for example, t = 378 / 730 ≈ 0.518.
juce::Colour panelAt (float t)
{
    return Palette::panelTop.interpolatedWith (Palette::panelBottom, t);
}

// An empty block counts as a failure, and no file is written for it.
bool writeData (const juce::MemoryBlock& data, const juce::File& file)
{
    return data.getSize() > 0 && file.replaceWithData (data.getData(), data.getSize());
}

const char* const usage = "usage: pellucida-assetgen <output folder> <font folder>\n"
                          "Draws the editor's images and knob frame sets into <output folder> (made if missing),\n"
                          "with the fonts Inter-Regular.otf, Inter-Medium.otf and Inter-Bold.otf in <font folder>.\n";
} // namespace

int main (int argc, char* argv[])
{
    // --help is found in any position and before the argument count is checked, so it wins even
    // with the wrong number of arguments.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            return Pellucida::tools::standardOutputWritten ("pellucida-assetgen") ? 0 : 1;
        }
    // Exactly two positional arguments; anything else prints the usage to stderr and exits with 2.
    if (argc != 3)
    {
        std::fputs (usage, stderr);
        return 2;
    }
    // Relative paths are taken from the current working directory.
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File fontFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    // A folder that already exists passes.
    if (! out.createDirectory())
    {
        std::fprintf (stderr, "pellucida-assetgen: cannot create %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    const Faces faces = loadFaces (fontFolder);
    // All three faces are required before anything is drawn.
    if (faces.regular == nullptr || faces.medium == nullptr || faces.bold == nullptr)
    {
        std::fprintf (stderr, "pellucida-assetgen: Inter fonts not found in %s\n", fontFolder.getFullPathName().toRawUTF8());
        return 1;
    }

    const KnobArt gainKnob { KnobStyle::bipolar, Palette::accent };
    const KnobArt reductionKnob { KnobStyle::unipolar, Palette::accent };
    const KnobArt trimKnob { KnobStyle::bipolar, juce::Colour (0xff6f9fcf) };
    const KnobArt plainKnob { KnobStyle::plain, Palette::accent };

    // The frame sets take most of the time; they are drawn on threads of their own.
    bool ok = true;
    // The jobs capture the knobs and out by reference, which holds because every thread is joined
    // before main returns.
    std::vector<std::function<bool()>> jobs {
        [&] { return writeData (writeFrameSet (gainKnob, 69), out.getChildFile ("knob-out.vfs1")); },
        [&] { return writeData (writeFrameSet (reductionKnob, 68), out.getChildFile ("knob-reduction.vfs1")); },
        [&] { return writeData (writeFrameSet (trimKnob, 69), out.getChildFile ("knob-input-trim.vfs1")); },
        [&] { return writeData (writeFrameSet (plainKnob, 68), out.getChildFile ("knob-strip.vfs1")); },
    };
    // Uses char rather than bool because std::vector<bool> packs its elements into shared bits,
    // and the threads write their slots concurrently.
    std::vector<char> results (jobs.size(), 0);
    std::vector<std::thread> threads;
    // Each thread gets its own index by value and writes only results[i].
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back ([&, i] { results[i] = jobs[i]() ? 1 : 0; });

    // Runs only on the main thread, so ok is never touched by the worker threads.
    auto png = [&] (const juce::Image& image, const char* name) {
        if (! writePng (image, out.getChildFile (name)))
        {
            std::fprintf (stderr, "pellucida-assetgen: cannot write %s\n", name);
            ok = false;
        }
    };
    // The PNGs are drawn on the main thread while the frame sets run on the workers.
    png (drawMainPanel (faces), "main-background.png");
    png (drawAdvancedStrip (faces), "advanced-strip.png");
    png (drawKnobBody (gainKnob), "knob-out-body.png");
    png (drawKnobHighlightReference (gainKnob), "knob-out-highlight.png");
    png (drawMeterFace (faces, 800, 432, true, true), "meter-powered.png");
    png (drawMeterFace (faces, 800, 432, false, true), "meter-unpowered.png");
    png (drawMeterFace (faces, 600, 311, true, false), "meter-fallback.png");
    // This switch has an alpha channel, so its two background colours are left empty and are never
    // used.
    png (drawLeverSwitch (175, 350, true, {}, {}, juce::Colour (0xff3d3f44)), "switch-mode.png");
    // The power switch sits on the panel from row 378 to 568 of 730.
    png (drawLeverSwitch (173, 284, false, panelAt (378.0f / 730.0f), panelAt (568.0f / 730.0f), juce::Colour (0xffc8412c)), "switch-power.png");
    // Two frames of the same size, one for each rocker state.
    png (drawRockerFrame (317, 320, true, faces), "autogain-switch-on.png");
    png (drawRockerFrame (317, 320, false, faces), "autogain-switch-off.png");
    png (drawLamp(), "lamp.png");
    png (drawPresetButton (faces, "DELETE", false), "preset-delete.png");
    png (drawPresetButton (faces, "DELETE", true), "preset-delete-active.png");
    png (drawPresetButton (faces, "SAVE", false), "preset-save.png");
    png (drawPresetButton (faces, "SAVE", true), "preset-save-active.png");
    png (drawAboutBackground (faces), "about-background.png");
    png (drawLogoMark (faces), "logo-mark.png");

    // The results are read only after every thread has been joined.
    for (auto& t : threads)
        t.join();
    // Any failed frame set, like any failed PNG, makes the exit code 1.
    for (auto r : results)
        ok = ok && r != 0;
    return ok ? 0 : 1;
}
