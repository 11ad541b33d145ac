// The common edits of a simulated laptop, each one change() of the machine: it takes the
// file's lock and keeps whatever the app wrote back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "os/sim/sim_machine.h"
#include "outcome.h"

namespace lw::simtool {

// A fresh default laptop in `file` whose environment gives it a user folder beside the
// file ("<name>-home"), so the app keeps its data there and not in the real data
// directory. An existing file is replaced only with `force`.
Outcome make_laptop(const std::filesystem::path& file, bool force);

Outcome set_lid(os::SimMachine& machine, bool closed);
// The charge in percent (0 to 100), with the remaining capacity to match.
Outcome set_charge(os::SimMachine& machine, int percent);
// Takes `points` percent off the charge, down to 0.
Outcome drain_battery(os::SimMachine& machine, int points);
Outcome set_charger(os::SimMachine& machine, bool plugged_in);
Outcome move_clock(os::SimMachine& machine, std::int64_t seconds);
// Queues a click on a menu entry the app installed; the app takes it within a second.
Outcome click_menu(os::SimMachine& machine, const std::string& id);

// "10 min", "90 s", "2 h", for the clock steps people give.
std::string step_text(std::int64_t seconds);

}  // namespace lw::simtool
