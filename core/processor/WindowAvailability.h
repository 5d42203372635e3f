#pragma once

namespace Pellucida
{
/** Why no window can be made now, or null when one can (message thread only). The plug-in's
    messages to the user (the unsupported-rate alert, the models that cannot be loaded) become
    one line on the standard error stream where this says no.
    - Without a display connection the framework's list of displays is empty, and a window, an
      alert window among them, cannot even be laid out: its layout asks for the display it lies
      on and gets none ("no display").
    - On a display where no window manager ever ran (a bare virtual X server, as a headless
      render uses), the names of the window-manager properties (WM_PROTOCOLS, WM_STATE,
      WM_CHANGE_STATE) were never registered; the framework looks them up without registering
      them, then sets and reads window properties by the missing names, the X server refuses
      that, and the X library's default error handler ends the process (a plug-in's framework
      installs no handler of its own) ("no window manager on the display"). */
const char* whyNoWindowCanBeMade();
} // namespace Pellucida
