// pellucida-editor-shot: opens the plug-in's editor off screen (no display needed) and writes a
// PNG of it at a chosen window scale.
//
// Usage: pellucida-editor-shot --out <file.png> [--scale <0.5..3>] [--advanced]
//                              [--gain-reduction <-100..0>] [--values] [--show <overlay>]
// --help, wherever it stands, prints the usage line and exits with 0. A wrong or missing argument prints what is
// wrong and the usage line, with the overlay names, and exits with 2; an --out that cannot take
// the picture (see OutputFile.h) is refused with exit 1 before anything is drawn.
// --show opens a card, the first-use notice, the about panel or a menu over the editor, holds a
// knob down or shows the engine button's tooltip (see Overlays.h).
// The editor is drawn as it looks once the model is loaded (the loading overlay is left out,
// since this tool does not load the model files), and as a first start draws it: the tool reads
// none of the UI preferences anyone has saved (see OwnPreferences.h). Its temporary folders, and
// the picture's temporary file, go when it ends, on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
// too (see tools/common/TemporaryFolders.h).
#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"
#include "tools/common/StandardOutput.h"
#include "tools/common/TemporaryFolders.h"
#include "tools/common/ToolPaths.h"
#include "tools/editorshot/Arguments.h"
#include "tools/editorshot/OutputFile.h"
#include "tools/editorshot/Overlays.h"
#include "tools/editorshot/OwnPreferences.h"

#include <cstdio>
#include <memory>

int main (int argc, char* argv[])
{
    // First, before any other thread exists: the temporary folders go on Ctrl-C, SIGTERM, SIGHUP,
    // SIGQUIT and SIGPIPE too, and a write past the file-size limit is a failure the tool reports.
    Pellucida::tools::removeTemporaryFoldersOnSignals();
    // Before anything changes it: a relative --out leads from the folder the tool started in.
    Pellucida::tools::holdWorkingFolder();

    EditorShot::Arguments arguments;
    const auto parsed = EditorShot::parseArguments (argc, argv, arguments);
    if (parsed == EditorShot::Parsed::help)
    {
        std::printf ("%s\n", EditorShot::usageLine().toRawUTF8());
        return Pellucida::tools::standardOutputWritten ("pellucida-editor-shot") ? 0 : 1;
    }
    if (parsed == EditorShot::Parsed::wrong)
    {
        std::fprintf (stderr, "pellucida-editor-shot: %s\n%s\n", arguments.error.toRawUTF8(), EditorShot::usageLine().toRawUTF8());
        return 2;
    }

    const auto& out = arguments.out;
    if (const auto problem = EditorShot::outputProblem (out); ! problem.empty())
    {
        std::fprintf (stderr, "pellucida-editor-shot: --out: %s\n", problem.c_str());
        return 1;
    }

    // Before the framework starts any thread: the preferences' environment is this process's own.
    std::string preferencesError;
    const auto preferences = EditorShot::OwnPreferences::make (preferencesError);
    if (preferences == nullptr)
    {
        std::fprintf (stderr, "pellucida-editor-shot: %s\n", preferencesError.c_str());
        return 1;
    }

    const auto& show = arguments.show;
    if (show == "engine-tooltip")
        EditorShot::prepareBareDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 0;
    {
        Pellucida::PellucidaProcessor processor;
        processor.uiScale = arguments.scale;
        processor.advancedOpen = arguments.advanced;
        std::string presetsError;
        const auto presetsFolder = EditorShot::prepareOverlay (processor, show, presetsError);
        if (presetsFolder == nullptr && ! presetsError.empty())
        {
            std::fprintf (stderr, "pellucida-editor-shot: cannot make a folder for the example presets: %s\n", presetsError.c_str());
            return 1;
        }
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
        editor->meter.setLevel (arguments.gainReduction);
        editor->setAlwaysShowValue (arguments.values);
        if (! EditorShot::showOverlay (*editor, show))
        {
            std::fprintf (stderr, "pellucida-editor-shot: %s could not be shown (menus and the tooltip need a display: try xvfb-run -a)\n",
                          show.toRawUTF8());
            processor.editorBeingDeleted (editor);
            return 1;
        }

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        std::string error;
        // A signal that ends the tool while the picture is written removes its temporary file.
        if (! EditorShot::writePng (image, out, error, &Pellucida::tools::temporaryFileGuard()))
        {
            std::fprintf (stderr, "pellucida-editor-shot: cannot write the picture: %s\n", error.c_str());
            result = 1;
        }
        else
        {
            std::printf ("%s: %d x %d\n", out.c_str(), image.getWidth(), image.getHeight());
        }
        processor.editorBeingDeleted (editor);
        base.reset();
    }
    return result;
}
