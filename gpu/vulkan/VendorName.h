#pragma once

#include <cstdint>

namespace Pellucida::gpu
{
/** The text of a PCI vendor identifier: "AMD", "NVIDIA", "Microsoft", "Intel", else "other". */
const char* vendorName (uint32_t vendorId) noexcept;
} // namespace Pellucida::gpu
