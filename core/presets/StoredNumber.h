#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>

namespace Pellucida
{
/** The number a value stored in a state, a preset or the preferences holds, when its whole
    text (less ASCII white space around it: space, tab, CR, LF) is one decimal number in ASCII,
    as the plug-in writes it: an optional sign, digits with an optional fraction, an optional
    exponent, and finite. Anything else ("abc", "0x10", "1e", "nan", "inf", "5 dB", "33"
    followed by an ideographic space, a number too large or too small for a double) is no
    number. The text is read by std::from_chars: the result is the same under every locale, and
    it is the value to apply (no later reading of the text may take it for another: "0e400" is 0
    here and everywhere). */
std::optional<double> readStoredNumber (const juce::String& stored);

/** The same for a value kept in a value tree: a finite number as it is, text as above. */
std::optional<double> readStoredNumber (const juce::var& stored);

/** The elements of a state or preset document that hold the parameters' stored values, by
    parameter ID: for each ID that `isParameterId` accepts, the first child of `root` (whatever
    its tag) whose "id" is that ID. A later child with the same "id" is never read: a state's
    restore and a preset's load take the same value from the same text. */
std::map<juce::String, const juce::XmlElement*> storedParameterElements (const juce::XmlElement& root,
                                                                         const std::function<bool (const juce::String&)>& isParameterId);
} // namespace Pellucida
