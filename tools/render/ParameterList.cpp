/*
 * Builds the text that `--list` prints for a loaded plug-in, and a separate account of the Gain
 * parameter in dB. listParameters walks the host's parameters in order, beside the IDs from
 * getPluginParameterIds. A stepped parameter gets the text of each step. A continuous one gets its
 * shown range, then describeOutputGain for the Gain ID, falling back to describeUnit. Both helpers
 * probe by setting the parameter to values and reading what the plug-in's state then holds through
 * getStateValue. Each restores the parameter's value read before probing. The rows are collected
 * first, then padded into columns.
 */
#include "ParameterList.h"

#include "DecimalText.h"
#include "core/engine/OutputGain.h"
#include "core/processor/Parameters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Pellucida::render
{
namespace
{
/** The unit of a continuous parameter: its label, else the unit its texts carry, followed by the
    plug-in's own value at both ends where that is not the number shown. */
juce::String describeUnit (Vst3Host& host, juce::AudioProcessorParameter& parameter, const juce::String& id,
                          const juce::String& minimumText, const juce::String& maximumText)
{
    const auto label = parameter.getLabel().trim();
    const auto minimum = splitShownValue (minimumText);
    const auto maximum = splitShownValue (maximumText);
    // A unit taken from the texts counts only when both ends parse and carry the same unit: "-30
    // dB" and "+30 dB" give "dB", while "0 %" and "1 s" give none.
    const auto suffix = minimum && maximum && minimum->unit == maximum->unit ? minimum->unit : juce::String();
    auto unit = label.isNotEmpty() ? label : suffix.isNotEmpty() ? suffix : juce::String ("none");

    // The probes move the parameter to each end, so its value is saved here and restored once both
    // are read; otherwise the listing would leave it at its maximum.
    const auto current = parameter.getValue();
    parameter.setValue (0.0f);
    const auto low = host.getStateValue (id);
    parameter.setValue (1.0f);
    const auto high = host.getStateValue (id);
    parameter.setValue (current);
    // Relative tolerance of a thousandth of b, but never tighter than 0.001 absolute. For b = 100,
    // values within 0.1 count as equal; for b = 0.5, within 0.001.
    const auto same = [] (double a, double b) { return std::abs (a - b) <= 1.0e-3 * std::max (1.0, std::abs (b)); };
    // The plug-in's own range is appended only when it is known at both ends and differs from the
    // shown number at either end; a knob shown 0 to 100 whose state runs -30 to 30 gets it.
    if (low && high && minimum && maximum && ! (same (*low, minimum->number) && same (*high, maximum->number)))
        unit += " (the plug-in's own value: " + formatNumber (*low) + " to " + formatNumber (*high) + ")";
    return unit;
}

// One line of the table; the header line uses the same type, so it takes part in the column
// widths.
struct Row
{
    juce::String id, name, range, defaultText, unit;
};
} // namespace

juce::String describeOutputGain (Vst3Host& host)
{
    auto* parameter = host.findParameter (ParameterIds::outputGain);

    // An empty result makes listParameters fall back to describeUnit, so a missing or stepped Gain
    // still gets a unit.
    if (parameter == nullptr || parameter->isDiscrete())
        return {};

    const auto id = juce::String (ParameterIds::outputGain);
    const auto current = parameter->getValue();
    // Each call leaves the parameter at `normalised`; the value saved just above is restored at
    // the end.
    const auto decibelsAt = [&] (float normalised)
    {
        parameter->setValue (normalised);
        return host.getStateValue (id);
    };
    const auto lowestDb = decibelsAt (0.0f);
    const auto highestDb = decibelsAt (1.0f);
    const auto lowest = splitShownValue (parameter->getText (0.0f, 100));
    const auto highest = splitShownValue (parameter->getText (1.0f, 100));
    juce::String description;

    // The account is given only when both the state's dB and the shown numbers rise from the low
    // end to the high end, since the search and the mapping below depend on that.
    if (lowestDb && highestDb && *highestDb > *lowestDb && lowest && highest && highest->number > lowest->number)
    {
        // The knob's number for 0 dB of gain: the middle of the numbers that the plug-in's own text
        // conversion turns into the parameter value the engine applies as 0 dB (a host may see
        // that conversion snapped to the parameter's steps), to one decimal.
        const auto unityValue = (float) ((-outputGainOffsetDb - *lowestDb) / (*highestDb - *lowestDb));
        // Bisects the shown numbers between the two ends, 60 halvings, each converted by the
        // plug-in's own getValueForText. With orAt set, it converges on the smallest number whose
        // value is at or above unityValue; without it, on the smallest whose value is strictly
        // above. The upper bound is returned.
        const auto firstNumberAbove = [&] (bool orAt)
        {
            auto below = lowest->number, above = highest->number;
            for (int i = 0; i < 60; ++i)
            {
                const auto middle = 0.5 * (below + above);
                const auto value = parameter->getValueForText (formatNumber (middle, 9));
                (value > unityValue || (orAt && value == unityValue) ? above : below) = middle;
            }
            return above;
        };
        // If a span of numbers all convert to exactly unityValue, the two searches end at that
        // span's two edges and this is its middle. Otherwise both searches meet at the same point.
        const auto unityNumber = 0.5 * (firstNumberAbove (true) + firstNumberAbove (false));

        const auto mid = 0.5 * (lowest->number + highest->number);
        juce::StringArray points;
        // Sets the parameter and reads the state's dB, then adds the engine's offset to get the
        // gain heard. At or below the mute level it says "mutes". A gain under 0.05 dB either way
        // is written as unity, so rounding never prints -0.0. A point whose state cannot be read
        // is left out.
        const auto addPoint = [&] (const juce::String& number, float normalised, const juce::String& note)
        {
            const auto decibels = decibelsAt (normalised);
            if (! decibels)
                return;
            const auto gain = *decibels + outputGainOffsetDb;
            auto text = number + " = ";
            if (*decibels <= mutedOutputGainDb)
                text = number + " mutes";
            else if (std::abs (gain) < 0.05)
                text << "0.0 dB (unity)";
            else
                text << (gain > 0.0 ? "+" : "") << juce::String (gain, 1) << " dB";
            points.add (text + note);
        };
        const auto atNumber = [&] (double number, const juce::String& note)
        {
            // Rounds to one decimal, so 49.96 becomes 50.0, then converts that text back through
            // the plug-in. The dB shown is therefore the one a user typing that number would get.
            const auto text = formatNumber (std::round (number * 10.0) / 10.0);
            addPoint (text, parameter->getValueForText (text), note);
        };

        atNumber (lowest->number, {});
        atNumber (unityNumber, {});
        // The default is shown through the plug-in's own text for it, not rounded like the other
        // points.
        addPoint (parameter->getText (parameter->getDefaultValue(), 100), parameter->getDefaultValue(), " (the default)");
        atNumber (mid, {});
        atNumber (highest->number, {});
        description = "the knob's number, not dB; the gain it gives after the compression (Auto Gain off): "
                    + points.joinIntoString (", ");
    }

    // Restores the value the parameter held before the probes, after every outcome including the
    // empty one.
    parameter->setValue (current);
    return description;
}

juce::String listParameters (Vst3Host& host)
{
    // ids[i] is assumed to belong to parameters[i]: getPluginParameterIds builds its list from the
    // same parameter list in the same order.
    const auto ids = host.getPluginParameterIds();
    const auto& parameters = host.getPlugin().getParameters();
    // The header goes in first, so the widths computed below include the header texts.
    std::vector<Row> rows { { "ID", "NAME", "RANGE", "DEFAULT", "UNIT" } };

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto& parameter = *parameters[i];
        Row row { ids[i], parameter.getName (100), {}, parameter.getText (parameter.getDefaultValue(), 100), {} };
        const auto minimumText = parameter.getText (0.0f, 100);
        const auto maximumText = parameter.getText (1.0f, 100);

        // A stepped parameter with a single step falls to the continuous branch instead.
        if (parameter.isDiscrete() && parameter.getNumSteps() > 1)
        {
            juce::StringArray steps;
            const auto last = parameter.getNumSteps() - 1;
            // Step s is read at s / last: with 3 steps the texts come from 0, 0.5 and 1.
            for (int s = 0; s <= last; ++s)
                steps.add (parameter.getText ((float) s / (float) last, 100));
            row.range = steps.joinIntoString (", ");
            row.unit = "choice (its text, or 0 to " + juce::String (last) + ")";
        }
        else
        {
            row.range = minimumText + " to " + maximumText;

            // An empty result from describeOutputGain, for a Gain that does not rise from end to
            // end, leaves the unit to describeUnit below.
            if (ids[i] == ParameterIds::outputGain)
                row.unit = describeOutputGain (host);

            if (row.unit.isEmpty())
                row.unit = describeUnit (host, parameter, ids[i], minimumText, maximumText);
        }
        rows.push_back (row);
    }

    // Only the first four columns are padded; the unit is last, so it is written as it stands.
    size_t widths[4] {};
    for (const auto& row : rows)
    {
        const juce::String* cells[] = { &row.id, &row.name, &row.range, &row.defaultText };
        for (size_t c = 0; c < 4; ++c)
            widths[c] = std::max (widths[c], (size_t) cells[c]->length());
    }
    juce::String table;
    for (const auto& row : rows)
    {
        const juce::String* cells[] = { &row.id, &row.name, &row.range, &row.defaultText };
        for (size_t c = 0; c < 4; ++c)
            table << cells[c]->paddedRight (' ', (int) widths[c] + 2);
        table << row.unit << "\n";
    }
    return table;
}
} // namespace Pellucida::render
