// pellucida-editor-shot: opens the plug-in's editor off screen (no display needed) and writes a
// PNG of it at a chosen window scale.
//
// Usage: pellucida-editor-shot --out <file.png> [--scale <0.5..3>] [--advanced]
//                              [--gain-reduction <dB>] [--values] [--show <overlay>]
// A wrong or missing argument prints this line, with the overlay names, and exits with 2.
// --show opens a card, the first-use notice, the about panel or a menu over the editor, holds a
// knob down or shows the engine button's tooltip (see Overlays.h).
// The editor is drawn as it looks once the model is loaded (the loading overlay is left out,
// since this tool does not load the model files).
#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"
#include "tools/editorshot/Overlays.h"

#include <cstdio>
#include <memory>

namespace
{
int usage()
{
    std::fprintf (stderr,
                  "usage: pellucida-editor-shot --out <file.png> [--scale <0.5..3>] [--advanced] "
                  "[--gain-reduction <dB>] [--values] [--show <%s>]\n",
                  EditorShot::overlayNames().joinIntoString ("|").toRawUTF8());
    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String out;
    float scale = 1.0f, gainReduction = 0.0f;
    bool advanced = false, values = false;
    juce::String show;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--out" && hasValue)
            out = argv[++i];
        else if (arg == "--scale" && hasValue)
            scale = juce::String (argv[++i]).getFloatValue();
        else if (arg == "--gain-reduction" && hasValue)
            gainReduction = juce::String (argv[++i]).getFloatValue();
        else if (arg == "--advanced")
            advanced = true;
        else if (arg == "--show" && hasValue)
            show = argv[++i];
        else if (arg == "--values")
            values = true;
        else
            return usage();
    }
    if (out.isEmpty() || ! (scale >= 0.5f && scale <= 3.0f) || ! EditorShot::isKnownOverlay (show))
        return usage();

    if (show == "engine-tooltip")
        EditorShot::prepareBareDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 0;
    {
        Pellucida::PellucidaProcessor processor;
        processor.uiScale = scale;
        processor.advancedOpen = advanced;
        const auto presetsFolder = EditorShot::prepareOverlay (processor, show);
        std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditorIfNeeded());
        auto* editor = dynamic_cast<Pellucida::PellucidaProcessorEditor*> (base.get());
        if (editor == nullptr)
        {
            std::fprintf (stderr, "pellucida-editor-shot: the plug-in did not create its editor\n");
            return 1;
        }
        editor->stopTimer();
        editor->loadingOverlay.setShown (false);
        while (editor->loadingOverlay.isVisible())
            editor->loadingOverlay.tick();
        editor->meter.setLevel (gainReduction);
        editor->setAlwaysShowValue (values);
        if (! EditorShot::showOverlay (*editor, show))
        {
            std::fprintf (stderr, "pellucida-editor-shot: %s could not be shown (menus and the tooltip need a display: try xvfb-run -a)\n",
                          show.toRawUTF8());
            processor.editorBeingDeleted (editor);
            return 1;
        }

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (out));
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            std::fprintf (stderr, "pellucida-editor-shot: cannot write %s\n", file.getFullPathName().toRawUTF8());
            result = 1;
        }
        else
        {
            std::printf ("%s: %d x %d\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
        }
        processor.editorBeingDeleted (editor);
        base.reset();
    }
    return result;
}
