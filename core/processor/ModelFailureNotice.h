#pragma once

#include <string>

namespace Pellucida
{
/** Tells a host that runs the plug-in where no window can be made (a render farm, a command-line
    host without a display) that its models cannot be loaded: one line on the standard error
    stream, "Pellucida: " and `reason` (the engine's modelFailure()), and why there is no window.
    Where a window can be made the editor shows the reason (its loading overlay), and nothing is
    written. Posted to the message thread without waiting for it, as the engine's tick calls it;
    where no message thread takes the request the line is written at once. */
void postModelFailureNotice (const std::string& reason);
} // namespace Pellucida
