/*
 * Turns the command line into an Arguments value and a Parsed verdict, and builds the usage line
 * from the overlay names. parseArguments first scans for --help or -h up to "--". It then walks
 * the options in order and takes the next argv entry as the value of --out, --scale,
 * --gain-reduction and --show. Numbers go through numberInRange, which rests on wholeNumber, so a
 * number must fill its whole text. The first problem stops the walk and is written to
 * arguments.error; a repeated option overwrites its earlier value.
 */
#include "tools/editorshot/Arguments.h"

#include "tools/editorshot/Overlays.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace EditorShot
{
namespace
{
/** The whole of `text` as a finite number; nothing for "1.5x", "abc", "", " 1", "nan" or "inf". */
std::optional<double> wholeNumber (const char* text)
{
    // from_chars needs an end pointer, and strlen gives it, so the text must be NUL-terminated, as
    // argv entries are.
    const char* end = text + std::strlen (text);
    double value = 0.0;
    // from_chars reads the longest prefix it can: for "1.5x" it stops at 'x', leaving rest short
    // of end; it takes no leading whitespace and no leading '+'.
    const auto [rest, failure] = std::from_chars (text, end, value);
    // Four refusals: a parse failure (which includes a value out of double's range, such as
    // "1e999"), trailing text, empty text, and a non-finite value such as "inf" or "nan", which
    // from_chars itself accepts.
    if (failure != std::errc() || rest != end || text == end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

/** The number `text` when it lies from `low` to `high`, else `error` names the option, the
    range and the text. */
std::optional<float> numberInRange (const char* option, const char* text, double low, double high, const char* unit,
                                    juce::String& error)
{
    const auto value = wholeNumber (text);
    // Both bounds are inclusive: with 0.5 to 3, "0.5" and "3" pass and "3.01" fails; the double is
    // narrowed to float only after the check.
    if (value.has_value() && *value >= low && *value <= high)
        return static_cast<float> (*value);
    // For --scale "4" the message reads --scale takes a number from 0.5 to 3, not "4", with the
    // bounds as juce::String renders them; unit is " of decibels" for the gain option and empty
    // for the scale.
    error = juce::String (option) + " takes a number" + unit + " from " + juce::String (low) + " to " + juce::String (high)
            + ", not " + juce::String (text).quoted();
    return std::nullopt;
}
} // namespace

juce::String usageLine()
{
    // The --show choices come from overlayNames(), joined with '|', so the usage line follows that
    // list.
    return "usage: pellucida-editor-shot --out <file.png> [--scale <0.5..3>] [--advanced] [--gain-reduction <-100..0>] "
           "[--values] [--show <"
           + overlayNames().joinIntoString ("|") + ">]";
}

// Returns help before any other check, so --help beside a bad option still prints the usage; ok
// only when every option is known, every value valid and --out given; on wrong, arguments may
// already hold some parsed values.
Parsed parseArguments (int argc, const char* const* argv, Arguments& arguments)
{
    // --help wins wherever it stands among the options, before anything else is looked at.
    for (int i = 1; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
            return Parsed::help;

    // Set on each --out, so the check after the loop needs no look at arguments.out.
    bool hasOut = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        // Only the first "--" counts: "--out a.png --" passes, "--out a.png -- x" fails naming
        // "x".
        if (option == "--")
        {
            // The end of the options; the tool takes no other argument.
            if (i + 1 < argc)
            {
                arguments.error = "unexpected argument " + juce::String (argv[i + 1]).quoted();
                return Parsed::wrong;
            }
            break;
        }
        if (option == "--advanced")
        {
            arguments.advanced = true;
            continue;
        }
        if (option == "--values")
        {
            arguments.values = true;
            continue;
        }
        // Only the value-taking options get past here; other text starting with '-' is an unknown
        // option, anything else a stray argument, quoted.
        if (option != "--out" && option != "--scale" && option != "--gain-reduction" && option != "--show")
        {
            arguments.error = option.startsWith ("-") ? "unknown option " + option : "unexpected argument " + option.quoted();
            return Parsed::wrong;
        }
        // The value is the next argv entry whatever it looks like, so "--out --scale" names a file
        // "--scale" and consumes it.
        if (i + 1 >= argc)
        {
            arguments.error = option + " needs a value";
            return Parsed::wrong;
        }
        const char* value = argv[++i];
        if (option == "--out")
        {
            arguments.out = value;
            hasOut = true;
            // An empty value, such as --out "", is refused here, before the file checks run.
            if (arguments.out.empty())
            {
                arguments.error = "--out needs a file name";
                return Parsed::wrong;
            }
        }
        else if (option == "--scale")
        {
            const auto scale = numberInRange ("--scale", value, 0.5, 3.0, "", arguments.error);
            if (! scale.has_value())
                return Parsed::wrong;
            arguments.scale = *scale;
        }
        else if (option == "--gain-reduction")
        {
            const auto level = numberInRange ("--gain-reduction", value, -100.0, 0.0, " of decibels", arguments.error);
            if (! level.has_value())
                return Parsed::wrong;
            arguments.gainReduction = *level;
        }
        else
        {
            // isKnownOverlay accepts the empty name, so the isEmpty test is what refuses --show
            // "".
            arguments.show = juce::String (juce::CharPointer_UTF8 (value));
            if (arguments.show.isEmpty() || ! isKnownOverlay (arguments.show))
            {
                arguments.error = "--show takes one of " + overlayNames().joinIntoString (", ") + ", not "
                                  + arguments.show.quoted();
                return Parsed::wrong;
            }
        }
    }
    if (! hasOut)
    {
        arguments.error = "--out is required";
        return Parsed::wrong;
    }
    return Parsed::ok;
}
} // namespace EditorShot
