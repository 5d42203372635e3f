#pragma once

#include <cstdint>
#include <string>

namespace Pellucida::gpu
{
/** Video memory from which an AMD display device counts as a discrete card. */
inline constexpr uint64_t discreteVideoMemoryBytes = uint64_t (2) << 30;

/** Asks the kernel whether an AMD discrete graphics card is present, before Vulkan is touched.

    Reads the PCI devices under `sysRoot` + "/bus/pci/devices": every device whose "class" is a
    display controller (0x03xxxx) gets one entry in `report` (cleared first; entries separated
    by "; "): its name (at most 159 bytes, a longer one is cut), " [", `vendorName` of its
    "vendor", "]: " and its status:
    - "not asked": not an AMD device;
    - "architecture query failed": an AMD device whose driver does not report its video memory
      ("mem_info_vram_total", written by the amdgpu driver);
    - "integrated": an AMD device with less than `discreteVideoMemoryBytes` of video memory.
      An integrated processor has only the carve-out that the firmware reserves from main
      memory (512 MiB or less unless the user raised it), while every discrete card that can
      run the backend has its own memory of 2 GiB or more. An integrated processor whose
      carve-out was raised passes this gate and is then refused by the Vulkan device choice,
      which reads the device type;
    - "discrete": the others; the result becomes true.
    The name is the device's "product_name" (the board name the amdgpu driver reads from the
    card), else its firmware "label", else "PCI " + vendor:device + " at " + its address.
    Devices are listed in address order. No display device: the report is "no adapter";
    no PCI device folder at all: "PCI devices unavailable". Keeps no state. */
bool probeDisplayAdapters (std::string& report, const std::string& sysRoot = "/sys");
} // namespace Pellucida::gpu
