// pellucida-reference: the reference compressor's gain for batches of signals, for the
// training tool. Input: float32 records {mode, reduction, N, N samples}; output: for every
// record N float32 gains in dB.

#include "tools/reference/ReferenceCompressor.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    const bool help = argc == 2 && (std::string (argv[1]) == "--help" || std::string (argv[1]) == "-h");
    if (help || argc != 5 || std::string (argv[1]) != "--rate")
    {
        (help ? std::cout : std::cerr) << "usage: pellucida-reference --rate HZ INPUT.f32 OUTPUT.f32\n"
                                          "  INPUT: float32 records {mode, reduction, N, N samples}\n"
                                          "  OUTPUT: N float32 gains in dB per record\n";
        return help ? 0 : 2;
    }

    const auto rate = std::atof (argv[2]);
    std::ifstream in (argv[3], std::ios::binary);
    std::ofstream out (argv[4], std::ios::binary);
    if (rate <= 0.0 || ! in || ! out)
    {
        std::cerr << "pellucida-reference: cannot open the files or bad rate\n";
        return 1;
    }

    float header[3];
    std::vector<float> samples;
    while (in.read (reinterpret_cast<char*> (header), sizeof (header)))
    {
        const auto length = (size_t) header[2];
        samples.resize (length);
        if (! in.read (reinterpret_cast<char*> (samples.data()), (std::streamsize) (length * sizeof (float))))
        {
            std::cerr << "pellucida-reference: truncated record\n";
            return 1;
        }

        Pellucida::reference::ReferenceCompressor compressor (rate, header[0], header[1]);
        for (auto& s : samples)
            s = compressor.processSample (s);
        out.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) (length * sizeof (float)));
    }

    return out ? 0 : 1;
}
