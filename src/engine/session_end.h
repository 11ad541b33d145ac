// The end of the session, between the power window's thread and the engine.
//
// The engine thread owns touched.json and the list behind it, so when the system asks
// whether the session may end, the window's thread hands the put-back of the paused and
// slowed apps to the engine and waits for it, a bounded time: long enough for any pass of
// the engine, short of the five seconds after which Windows lists this program as
// preventing the end. An engine that does not answer in time is stuck; then the window's
// thread puts back what touched.json names, as the watchdog would, without writing the
// file. The power settings go back once the session really ends, from restore.json, as
// before.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "common/channel.h"
#include "engine/actions.h"
#include "os/os.h"
#include "log/event_log.h"
#include "os/power.h"

namespace lw {

inline constexpr std::chrono::milliseconds kAppsBackWait{3000};

// What the engine gives the power window; runs on the window's thread. `os`, `inbox` and
// `log` (which hears the put-back) live as long as the process (tests: as long as the
// window may still call).
std::function<void(os::SessionEnd)> session_end_handler(os::Os& os, std::filesystem::path data_dir,
                                                        Channel<EngineMessage>& inbox,
                                                        std::chrono::milliseconds wait = kAppsBackWait,
                                                        EventLog* log = nullptr);

}  // namespace lw
