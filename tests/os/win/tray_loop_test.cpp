// The window loop's own wake-up, with the tray in use around it: where no taskbar answers
// (wine without a display) the icon keeps retrying in the background and the loop still
// runs and wakes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "icon/picture.h"
#include "os/win/ui_loop.h"
#include "tests/os/win/run_loop.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

class WakeRecorder : public os::UiHandler {
 public:
  explicit WakeRecorder(os::win::WindowLoop& loop) : loop_(loop) {}
  void on_start() override {
    events.push_back("start");
    loop_.install_tray_menu({MenuItem{MenuItem::Kind::kText, "head", "Starting\xE2\x80\xA6", false, {}}});
    loop_.set_tray_icon(0, [](int side) { return draw_tray_picture(0, side).rgba; });
    loop_.set_tray_tooltip("Lidwarden");
    loop_.update_tray_entries({MenuItem{MenuItem::Kind::kText, "head", "Keeping awake", false, {}}});
    // The second request replaces the first, which would keep the test waiting.
    loop_.wake_after(10min);
    loop_.wake_after(20ms);
  }
  void on_model_changed() override { events.push_back("model"); }
  void on_wake() override {
    events.push_back("wake");
    loop_.stop();
  }
  std::vector<std::string> events;  // the loop's thread only

 private:
  os::win::WindowLoop& loop_;
};

TEST(WinTrayLoop, WakeAfterCallsOnWakeOnceOnTheLoopsThread) {
  os::win::WindowLoop loop;
  WakeRecorder recorder(loop);
  // Stops the loop should the wake-up never come.
  test::run_loop_at_most(loop, recorder, 30s);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "wake"}));
}

}  // namespace
}  // namespace lw
