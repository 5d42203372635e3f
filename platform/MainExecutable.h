#pragma once

namespace Pellucida::platform
{
/** True when the code at `address` lies in the process's main executable, false when it lies
    in a shared library (a plug-in loaded into a host) or is unknown. */
bool addressInMainExecutable (const void* address);
} // namespace Pellucida::platform
