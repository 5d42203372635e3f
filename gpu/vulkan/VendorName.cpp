/*
 * Maps a PCI vendor identifier to a short fixed string; any unlisted identifier gives "other".
 */
#include "gpu/vulkan/VendorName.h"

namespace Pellucida::gpu
{
const char* vendorName (uint32_t vendorId) noexcept
{
    switch (vendorId)
    {
        case 0x1002: return "AMD";
        case 0x10DE: return "NVIDIA";
        case 0x1414: return "Microsoft";
        case 0x8086: return "Intel";
        default: return "other";
    }
}
} // namespace Pellucida::gpu
