#pragma once

#include "Vst3Host.h"

#include <initializer_list>
#include <vector>

namespace Pellucida::soundcheck
{
using Signal = std::vector<float>;

/** The plug-in's parameter IDs that the soundcheck sets. */
inline constexpr std::initializer_list<const char*> parameterIds { "mode", "reduction", "outputgain", "autogain",
                                                                    "autogain_mode" };

/** False, with an error naming the first ID of `ids` the plug-in in `host` has no parameter for,
    when there is one: a figure measured with a setting the plug-in never took would be wrong. */
bool checkParameterIds (const render::Vst3Host& host, std::initializer_list<const char*> ids, juce::String& error);

/** The plug-in as the soundcheck measures it: mono, at a sample rate and a host block size,
    offline, auto gain off and the Gain knob at 0 dB of make-up unless a measurement says
    otherwise. */
class Plugin
{
public:
    /** Loads the bundle (once; later calls keep the loaded plug-in) and refuses one that lacks a
        parameter of parameterIds. */
    bool load (const juce::File& bundle, juce::String& error);

    /** load(), the defaults above, the set-up, and three seconds of silence while the models of
        the rate's family load in the background. */
    bool open (const juce::File& bundle, double rate, int block, juce::String& error);

    /** Sets a parameter to a normalised value; false with a reason for an ID the plug-in has no
        parameter for. */
    bool set (const char* id, float normalised, juce::String& error);

    bool setModeAndReduction (float mode, float reduction, juce::String& error);

    /** Lets the plug-in take the parameters just set (its weights follow within a tick). */
    bool settle (juce::String& error);

    /** Runs `input` after a second of silence; returns the output aligned with the input (the
        plug-in's latency taken off), or nothing on failure. */
    Signal run (const Signal& input, juce::String& error);

private:
    render::Vst3Host host;
};
} // namespace Pellucida::soundcheck
