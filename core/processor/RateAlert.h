#pragma once

namespace Pellucida
{
/** Posts the unsupported-rate alert to the message thread (the framework's asynchronous message
    box, title "Unsupported sampling rate!") without waiting for it: the engine's tick calls it,
    and must never wait for the message thread, which may be waiting for the tick to stop.

    The box is made on the message thread, and only where the framework has a display to put a
    window on: a host without one (a render farm, a command-line host with no display) gets no
    window, since making one there would end the host's process. There, and where no message
    thread exists to take the request, the alert is one line on the standard error stream
    instead, naming `hostRate` and saying that the audio passes through unprocessed, as it does
    either way. */
void postUnsupportedRateAlert (double hostRate);
} // namespace Pellucida
