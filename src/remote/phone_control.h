// The engine's handle on phone control: whether a listener runs for the paired phones.
//
// The listening thread plugs in here: restart() will set the running thread's stop flag and
// start a new one for the settings given, stop() will set the flag. Until it arrives they
// only note what was asked, which is what the menu shows.
#pragma once

#include <cstdint>

#include "remote/phones.h"

namespace lw::remote {

class PhoneControl {
 public:
  // Stops the listener, then starts one when the settings call for it (on, with a phone
  // whose key is valid); otherwise none runs.
  void restart(const RemoteSettings& settings) {
    ++restarts_;
    running_ = should_listen(settings);
  }
  void stop() {
    ++stops_;
    running_ = false;
  }
  bool running() const { return running_; }
  std::uint64_t restarts() const { return restarts_; }
  std::uint64_t stops() const { return stops_; }

 private:
  bool running_ = false;
  std::uint64_t restarts_ = 0;
  std::uint64_t stops_ = 0;
};

}  // namespace lw::remote
