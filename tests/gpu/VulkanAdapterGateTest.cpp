/*
 * Checks probeDisplayAdapters against folders of PCI fixtures: each case gives whether the gate
 * opens and the exact report, which joins one "device [vendor]: verdict" entry per display device
 * with "; ". In the cases shown the gate opens exactly where some AMD device is reported discrete,
 * wherever it sits in address order.
 */
#include "gpu/vulkan/AdapterGate.h"

#include <gtest/gtest.h>

#include <string>

using namespace Pellucida::gpu;

namespace
{
// PELLUCIDA_TEST_FIXTURES is a string literal joined to "/pci/" at compile time; each case appends
// its own folder name.
const std::string fixtures = PELLUCIDA_TEST_FIXTURES "/pci/";
}

TEST (AdapterGate, ReportsEveryDisplayDeviceAndOpensOnlyForAnAmdDiscreteCard)
{
    struct Case
    {
        const char* folder;
        bool open;
        std::string report;
    };
    // Seven characters plus 152 make 159, which the final assertion pins; the long_name fixture
    // must report this name whole, without shortening.
    const std::string longName = "Radeon " + std::string (152, 'X');
    const Case cases[] {
        // Audio functions and bridges are not display devices; neither vendor is asked.
        { "nvidia_intel", false, "PCI 8086:9bc4 at 0000:00:02.0 [Intel]: not asked; PCI 10de:2484 at 0000:01:00.0 [NVIDIA]: not asked" },
        // The integrated processor comes first in address order; the card beside it opens the gate.
        { "amd_both", true, "PCI 1002:1638 at 0000:00:08.0 [AMD]: integrated; AMD Radeon RX 6800 XT [AMD]: discrete" },
        { "amd_discrete_first", true, "PCI 1002:73ff at 0000:01:00.0 [AMD]: discrete; PCI 1002:1681 at 0000:06:00.0 [AMD]: integrated" },
        { "amd_integrated", false, "PCI 1002:15bf at 0000:04:00.0 [AMD]: integrated" },
        { "amd_no_driver", false, "PCI 1002:73bf at 0000:05:00.0 [AMD]: architecture query failed" },
        { "no_display", false, "no adapter" },
        { "long_name", true, longName + " [AMD]: discrete" },
        { "missing", false, "PCI devices unavailable" },
    };
    for (const auto& c : cases)
    {
        // Starts with text so a case whose call leaves the report untouched fails the comparison.
        std::string report = "left over";
        EXPECT_EQ (probeDisplayAdapters (report, fixtures + c.folder), c.open) << c.folder;
        EXPECT_EQ (report, c.report) << c.folder;
    }
    ASSERT_EQ (longName.size(), 159u);
}
