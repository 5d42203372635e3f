// The plug-in binary as built with nvcc: it must load without any CUDA library (the runtime is
// linked statically and finds the driver itself), and it must carry the device code for the
// compute capabilities the toolkit can build.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
std::string commandOutput (const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
            text.append (buffer, n);
        ::pclose (pipe);
    }
    return text;
}

/** "sm_NN" for each machine-code entry and "compute_NN" for each PTX entry of a fat binary
    section: containers (magic 0xBA55ED50, 16-byte header with the entries' size) holding
    entries whose header gives the kind (1 PTX, 2 machine code), its own size, the payload size
    and, at byte 28, the compute capability as 10 x major + minor. */
std::set<std::string> fatBinaryTargets (const std::vector<uint8_t>& section)
{
    std::set<std::string> targets;
    auto read = [&section] (size_t at, size_t bytes) {
        uint64_t v = 0;
        if (at + bytes <= section.size())
            std::memcpy (&v, section.data() + at, bytes);
        return v;
    };
    size_t container = 0;
    while (container + 16 <= section.size() && read (container, 4) == 0xBA55ED50u)
    {
        const size_t header = read (container + 6, 2), size = read (container + 8, 8);
        for (size_t entry = container + header; entry + 32 <= container + header + size;)
        {
            const auto kind = read (entry, 2), entryHeader = read (entry + 4, 4), payload = read (entry + 8, 8);
            const auto arch = std::to_string (read (entry + 28, 4));
            if (kind == 1)
                targets.insert ("compute_" + arch);
            else if (kind == 2)
                targets.insert ("sm_" + arch);
            if (entryHeader == 0)
                break;
            entry += entryHeader + payload;
        }
        container += header + size;
        container = (container + 7) & ~size_t (7);
    }
    return targets;
}
} // namespace

TEST (CudaBundle, NeedsNoCudaLibraryToLoad)
{
    const auto dynamic = commandOutput ("readelf -d '" PELLUCIDA_PLUGIN_BINARY "'");
    ASSERT_NE (dynamic.find ("NEEDED"), std::string::npos) << dynamic;
    const std::regex cudaLibrary ("\\[lib(cuda|cudart|nvrtc|nvJitLink|cublas|cudnn|cufft|curand|cusparse|cusolver)[.-]");
    std::smatch match;
    EXPECT_FALSE (std::regex_search (dynamic, match, cudaLibrary)) << match.str();
}

namespace
{
std::set<std::string> deviceCodeOf (const std::string& binary)
{
    const std::string extracted = PELLUCIDA_TEST_WORK "/nv_fatbin.bin";
    std::remove (extracted.c_str());
    commandOutput ("objcopy -O binary --only-section=.nv_fatbin '" + binary + "' '" + extracted + "' 2>/dev/null");
    std::ifstream file (extracted, std::ios::binary);
    return fatBinaryTargets ({ std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() });
}

const std::set<std::string> expectedTargets { "sm_75", "sm_86", "sm_89", "compute_89" };
} // namespace

TEST (CudaBundle, BackendCarriesDeviceCodeForEachCapabilityAndPtxForTheNewest)
{
    // This program links the CUDA backend as the plug-in does.
    EXPECT_EQ (deviceCodeOf (std::filesystem::read_symlink ("/proc/self/exe").string()), expectedTargets);
}

TEST (CudaBundle, PluginThatUsesTheGpuEngineCarriesTheDeviceCode)
{
    std::ifstream file (PELLUCIDA_PLUGIN_BINARY, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE (bytes.empty());
    // The GPU runtime's switch text is in every binary that can choose a GPU backend.
    if (bytes.find ("VELMORA_GPU_DISABLE") == std::string::npos)
        GTEST_SKIP() << "the plug-in does not use the GPU engine";
    EXPECT_EQ (deviceCodeOf (PELLUCIDA_PLUGIN_BINARY), expectedTargets);
}
