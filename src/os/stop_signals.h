// Polite requests from outside to stop the tray application: on Linux SIGTERM (a service
// manager, a logout, a shutdown), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal
// went away); on Windows Ctrl+C, Ctrl+Break or closing the console, when one is attached.
// Each must end in the same quit as the menu's Quit, so every setting is put back.
#pragma once

#include <functional>

namespace lw::os {

// Keeps those requests from ending the process on their own. Call on the main thread
// before any other thread starts: threads inherit it. Programs the app starts later get
// the system's usual handling back.
void hold_stop_requests();

// From now on calls `on_stop` once, on a thread of its own, for the first request; later
// ones are swallowed, so a second Ctrl+C cannot cut the put-back short. Call once, after
// hold_stop_requests(). False when nothing could be set up to listen; the requests then
// end the process as they would without this.
bool watch_stop_requests(std::function<void()> on_stop);

}  // namespace lw::os
