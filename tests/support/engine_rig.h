// An engine on a simulated laptop whose clock stands still until the test moves it, for
// tests that drive the engine pass by pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "support/temp_dir.h"

namespace lw::test {

class EngineRig : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStart = 1'700'000'000;

  EngineRig() {
    sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = kStart; });
  }
  // Start-up and the first pass, which ticks at once.
  void start() {
    engine.start_up();
    engine.run_pass(std::chrono::milliseconds(0));
  }
  void advance(double seconds) {
    sim.advance_seconds(seconds);
    engine.run_pass(std::chrono::milliseconds(0));
  }
  void send(UiAction action) {
    inbox.send(UiActionMessage{std::move(action)});
    engine.run_pass(std::chrono::milliseconds(0));
  }
  std::int64_t now() { return sim.os().clock.unix_seconds(); }
  // Every notification shown, as "title|body"; each under the app's own id.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    const OrderedJson machine = sim.snapshot();
    for (const auto& n : machine["notifications"]["shown"]) {
      EXPECT_EQ(n["app_id"], "Lidwarden.App");
      out.push_back(n["title"].get<std::string>() + "|" + n["body"].get<std::string>());
    }
    return out;
  }

  const EngineState& st() { return engine.state(); }

  TempDir dir;
  os::SimMachine sim;
  Channel<EngineMessage> inbox;
  Cell<MenuModel> cell;
  Engine engine{sim.os(), dir.path(), inbox, cell};
};

}  // namespace lw::test
