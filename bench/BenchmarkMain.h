#pragma once

// The main function of a Google Benchmark program: --help (or -h), wherever it stands, prints
// the program's own usage followed by the library's options and exits with 0 (1 when the usage
// cannot be written), before the library reads the command line (which would answer -h with an
// error and --help with its options alone); anything else goes to the library as BENCHMARK_MAIN
// does.
#include "tools/common/StandardOutput.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace Pellucida::bench
{
inline int runBenchmarks (int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            std::fputs ("\nGoogle Benchmark's options:\n", stdout);
            benchmark::PrintDefaultHelp();
            const char* slash = std::strrchr (argv[0], '/');
            return tools::standardOutputWritten (slash != nullptr ? slash + 1 : argv[0]) ? 0 : 1;
        }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace Pellucida::bench
