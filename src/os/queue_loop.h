// A UI event loop without a windowing system: events queue up and the loop hands them to
// the handler on the thread that runs it. The Linux backend and the simulated laptop use
// it until they grow a tray of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <mutex>
#include <string>
#include <variant>

#include "os/os.h"

namespace lw::os {

class QueueLoop : public UiLoop {
 public:
  void post_model_changed() override;
  void post_menu_item(std::string id);
  void post_tray_click();
  void run(UiHandler& handler) override;
  void stop() override;
  void wake_after(std::chrono::milliseconds delay) override;
  // How many ModelChanged events were posted so far (tests watch publishing with it).
  std::uint64_t model_changed_posts();

 protected:
  // A loop that must look for events itself (the simulated laptop's tray reads clicks
  // from its file) gives the interval; poll() then runs on the loop's thread that often.
  virtual std::optional<std::chrono::milliseconds> poll_interval() { return std::nullopt; }
  virtual void poll(UiHandler& handler) { (void)handler; }

 private:
  struct ModelChanged {};
  struct MenuChoice { std::string id; };
  struct TrayClick {};
  using Event = std::variant<ModelChanged, MenuChoice, TrayClick>;
  void post(Event event);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool stopped_ = false;
  std::optional<std::chrono::steady_clock::time_point> wake_due_;
  bool model_changed_pending_ = false;
  std::uint64_t model_changed_posts_ = 0;
};

}  // namespace lw::os
