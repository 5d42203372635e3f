#pragma once

namespace Pellucida
{
/** Posts the unsupported-rate alert to the message thread (the framework's asynchronous message
    box, title "Unsupported sampling rate!") without waiting for it: the engine's tick calls it,
    and must never wait for the message thread, which may be waiting for the tick to stop. */
void postUnsupportedRateAlert();
} // namespace Pellucida
