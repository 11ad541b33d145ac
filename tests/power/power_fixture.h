// A simulated laptop and a data folder for the power tests.
#pragma once

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "power/control.h"
#include "power/guid.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw::test {

inline constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr const char* kSaver = "a1841308-3541-4fab-bc81-f71556f20b4a";

// Googletest builds a new object for each test, so changes to the machine, the folder or the
// record do not reach the next test.
class PowerTest : public ::testing::Test {
 protected:
  // A plan setting as the machine holds it now: [ac, dc], or null pieces.
  std::string setting(const char* plan, const char* name) {
    // Stays "missing" when no plan has this guid or the plan lacks the setting, so a mistyped name
    // shows up as a failed comparison.
    std::string out = "missing";
    sim.read([&](const OrderedJson& doc) {
      for (const auto& p : doc["power"]["plans"]) {
        if (p["guid"] == plan && p["settings"].contains(name)) {
          out = "[" + p["settings"][name]["ac"].dump() + "," + p["settings"][name]["dc"].dump() + "]";
        }
      }
    });
    return out;
  }
  void set_setting(const char* plan, const char* name, std::uint32_t ac, std::uint32_t dc) {
    sim.change([&](OrderedJson& doc) {
      for (auto& p : doc["power"]["plans"]) {
        // Replaces both halves at once and adds the setting if it is absent. An unknown guid
        // matches no plan and changes nothing, without an error.
        if (p["guid"] == plan) p["settings"][name] = {{"ac", ac}, {"dc", dc}};
      }
    });
  }
  void set_plan_flag(const char* plan, const char* flag, bool value) {
    sim.change([&](OrderedJson& doc) {
      for (auto& p : doc["power"]["plans"]) {
        if (p["guid"] == plan) p[flag] = value;
      }
    });
  }
  void activate(const char* plan) { sim.change([&](OrderedJson& doc) { doc["power"]["active_plan"] = plan; }); }
  OrderedJson held_requests() {
    OrderedJson held;
    sim.read([&](const OrderedJson& doc) { held = doc["power_requests"]["held"]; });
    return held;
  }
  std::optional<std::string> restore_file() { return read_file(dir / "restore.json"); }

  // Order matters: members are initialized from top to bottom, and ctx and control are built from
  // dir and sim, which must therefore come first.
  TempDir dir;
  os::SimMachine sim;
  PowerContext ctx{sim.os().power, dir.path()};
  PowerControl control = power_setup(sim.os().power);
  Restore record;
};

}  // namespace lw::test
