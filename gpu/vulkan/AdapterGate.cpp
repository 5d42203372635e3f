/*
 * Reads the Linux sysfs PCI device folders to find display controllers and tell whether an AMD
 * discrete card is present, before any Vulkan call. firstLine and readNumber parse single-value
 * sysfs files, and adapterName picks a readable name with fallbacks. probeDisplayAdapters walks
 * the sorted device folders, appends one report entry per display controller, and returns whether
 * any AMD device had enough video memory. Nothing is cached between calls.
 */
#include "gpu/vulkan/AdapterGate.h"

#include "gpu/vulkan/VendorName.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Pellucida::gpu
{
namespace
{
namespace fs = std::filesystem;

constexpr std::size_t maxNameBytes = 159;

/** The first line of a small sysfs file, or empty. */
std::string firstLine (const fs::path& file)
{
    // A missing or empty file yields an empty string, which readNumber treats as failure.
    std::ifstream in (file);
    std::string line;
    if (! in || ! std::getline (in, line))
        return {};
    // Trailing CR, spaces and tabs are trimmed because readNumber rejects any character left after
    // the number.
    while (! line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

bool readNumber (const fs::path& file, uint64_t& value)
{
    const auto text = firstLine (file);
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 accepts the "0x" prefix sysfs uses, so "0x1002" gives 4098; the end checks reject
    // text with no digits or with trailing junk.
    value = std::strtoull (text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0';
}

// Keeps only the low four hex digits, zero-padded, so 0x1002 gives "1002" and higher bits are
// dropped.
std::string hex4 (uint64_t value)
{
    static const char* digits = "0123456789abcdef";
    std::string text (4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[(size_t) i] = digits[value & 15];
    return text;
}

std::string adapterName (const fs::path& device, uint64_t vendor, uint64_t deviceId)
{
    for (const char* file : { "product_name", "label" })
    {
        auto name = firstLine (device / file);
        if (! name.empty())
            return name;
    }
    // The folder name is used as the address part of the fallback name.
    return "PCI " + hex4 (vendor) + ":" + hex4 (deviceId) + " at " + device.filename().string();
}
} // namespace

bool probeDisplayAdapters (std::string& report, const std::string& sysRoot)
{
    report.clear();
    const fs::path folder = fs::path (sysRoot) / "bus" / "pci" / "devices";
    std::error_code error;
    fs::directory_iterator it (folder, error);
    if (error)
    {
        report = "PCI devices unavailable";
        return false;
    }

    std::vector<fs::path> devices;
    // An error while iterating ends the listing, but the devices collected so far are still
    // examined.
    for (; it != fs::directory_iterator(); it.increment (error))
    {
        if (error)
            break;
        devices.push_back (it->path());
    }
    // Sorting by path gives a stable report order regardless of directory iteration order.
    std::sort (devices.begin(), devices.end());

    bool discrete = false;
    for (const auto& device : devices)
    {
        uint64_t pciClass = 0, vendor = 0, deviceId = 0;
        // The top byte of the 24-bit class is the base class, so 0x030000 passes and a network
        // class like 0x020000 is skipped.
        if (! readNumber (device / "class", pciClass) || (pciClass >> 16) != 0x03)
            continue;
        if (! readNumber (device / "vendor", vendor))
            continue;
        // A failed device-id read leaves 0, which only affects the fallback name.
        readNumber (device / "device", deviceId);

        std::string status = "not asked";
        if (vendor == 0x1002)
        {
            uint64_t videoMemory = 0;
            if (! readNumber (device / "mem_info_vram_total", videoMemory))
                status = "architecture query failed";
            else if (videoMemory < discreteVideoMemoryBytes)
                status = "integrated";
            else
            {
                status = "discrete";
                discrete = true;
            }
        }

        auto name = adapterName (device, vendor, deviceId);
        if (name.size() > maxNameBytes)
            name.resize (maxNameBytes);
        if (! report.empty())
            report += "; ";
        report += name + " [" + vendorName ((uint32_t) vendor) + "]: " + status;
    }
    if (report.empty())
        report = "no adapter";
    // True if any AMD device in the list was judged discrete, not just the last one.
    return discrete;
}
} // namespace Pellucida::gpu
