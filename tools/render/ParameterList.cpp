#include "ParameterList.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Pellucida::render
{
namespace
{
/** The text after the number a value text starts with ("dB" of "+18.0 dB"), or nothing when the
    text does not start with a number. */
juce::String textAfterNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto rest = trimmed.trimCharactersAtStart ("+-");
    const auto afterDigits = rest.trimCharactersAtStart ("0123456789.");
    if (afterDigits.length() == rest.length())
        return {};
    return afterDigits.trim();
}

/** The number a value text starts with. */
double leadingNumber (const juce::String& text)
{
    return text.trim().getDoubleValue();
}

juce::String formatNumber (double value)
{
    auto text = juce::String (value, 4);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? "0" : text;
}

struct Row
{
    juce::String id, name, range, defaultText, unit;
};
} // namespace

juce::String listParameters (Vst3Host& host)
{
    const auto ids = host.getPluginParameterIds();
    const auto& parameters = host.getPlugin().getParameters();
    std::vector<Row> rows { { "ID", "NAME", "RANGE", "DEFAULT", "UNIT" } };

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto& parameter = *parameters[i];
        Row row { ids[i], parameter.getName (100), {}, parameter.getText (parameter.getDefaultValue(), 100), {} };
        const auto minimumText = parameter.getText (0.0f, 100);
        const auto maximumText = parameter.getText (1.0f, 100);

        if (parameter.isDiscrete() && parameter.getNumSteps() > 1)
        {
            juce::StringArray steps;
            const auto last = parameter.getNumSteps() - 1;
            for (int s = 0; s <= last; ++s)
                steps.add (parameter.getText ((float) s / (float) last, 100));
            row.range = steps.joinIntoString (", ");
            row.unit = "choice (its text, or 0 to " + juce::String (last) + ")";
        }
        else
        {
            row.range = minimumText + " to " + maximumText;
            const auto label = parameter.getLabel().trim();
            const auto suffix = textAfterNumber (minimumText);
            row.unit = label.isNotEmpty() ? label
                     : suffix.isNotEmpty() && suffix == textAfterNumber (maximumText) ? suffix
                                                                                        : juce::String ("none");

            // The plug-in's own value at both ends, where it is not the number shown.
            const auto current = parameter.getValue();
            parameter.setValue (0.0f);
            const auto low = host.getStateValue (ids[i]);
            parameter.setValue (1.0f);
            const auto high = host.getStateValue (ids[i]);
            parameter.setValue (current);
            const auto same = [] (double a, double b) { return std::abs (a - b) <= 1.0e-3 * std::max (1.0, std::abs (b)); };
            if (low && high && ! (same (*low, leadingNumber (minimumText)) && same (*high, leadingNumber (maximumText))))
                row.unit += " (the plug-in's own value: " + formatNumber (*low) + " to " + formatNumber (*high) + ")";
        }
        rows.push_back (row);
    }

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
