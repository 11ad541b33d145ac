// The engine's handle on phone control: whether a listener runs for the paired phones.
// Only the engine thread calls it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "remote/phone_thread.h"
#include "remote/phones.h"

namespace lw::remote {

class PhoneControl {
 public:
  PhoneControl() = default;
  // Stops every listener and waits for them: they use the clocks and the engine's channel.
  ~PhoneControl();
  PhoneControl(const PhoneControl&) = delete;
  PhoneControl& operator=(const PhoneControl&) = delete;

  // What listeners started from now on are given. Without links restart() only notes
  // what was asked.
  void attach(PhoneLinks links) { links_ = std::move(links); }
  PhoneLinks& links() { return links_; }

  // Sets the running listener's stop flag, then starts a new one when the settings call
  // for it (on, with a phone whose key is valid); otherwise none runs. Never waits for
  // the old listener: it ends at its next line or back-off second.
  void restart(const RemoteSettings& settings);
  void stop();
  // The engine is going away: stop, and let no listener reach the engine any more.
  void shut_down();

  bool running() const { return running_; }
  std::uint64_t restarts() const { return restarts_; }
  std::uint64_t stops() const { return stops_; }

 private:
  struct Listener {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void end_current();
  void join_finished();

  PhoneLinks links_;
  std::vector<Listener> listeners_;  // the last one is current while running_
  bool running_ = false;
  std::uint64_t restarts_ = 0;
  std::uint64_t stops_ = 0;
};

}  // namespace lw::remote
