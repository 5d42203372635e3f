#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace EditorShot
{
/** The command line, read whole: every number is the whole of its text, within its range; "--"
    ends the options (none may follow: the tool takes no other argument). */
struct Arguments
{
    std::string out;            // --out, the bytes given
    float scale = 1.0f;         // --scale, 0.5 to 3
    float gainReduction = 0.0f; // --gain-reduction in dB, -100 to 0 (the meter shows -20 to 0)
    bool advanced = false;      // --advanced
    bool values = false;        // --values
    juce::String show;          // --show: one of overlayNames(), or empty
    juce::String error;         // what is wrong, when parseArguments says so
};

enum class Parsed
{
    ok,
    help,  // --help or -h, wherever it stands before "--": print the usage line, nothing else
    wrong, // `error` names the option and what it takes
};

Parsed parseArguments (int argc, const char* const* argv, Arguments& arguments);

/** "usage: pellucida-editor-shot --out <file.png> ...", with the names --show takes. */
juce::String usageLine();
} // namespace EditorShot
