#include "remote/phone_control.h"

#include <algorithm>

#include "os/os.h"

namespace lw::remote {

PhoneControl::~PhoneControl() {
  shut_down();
  for (Listener& listener : listeners_) {
    if (listener.thread.joinable()) listener.thread.join();
  }
}

void PhoneControl::restart(const RemoteSettings& settings) {
  ++restarts_;
  end_current();
  join_finished();
  if (!should_listen(settings)) return;
  std::vector<UsablePhone> phones = usable_phones(settings.phones);
  if (phones.empty()) return;
  running_ = true;
  if (!links_.outbox) return;

  Listener listener{{}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  try {
    listener.thread = std::thread([links = links_, server = settings.server, phones = std::move(phones),
                                   stop = listener.stop, done = listener.done]() mutable {
      os::set_thread_name("lidwarden-remote");
      PhoneListener(std::move(links), std::move(server), std::move(phones), *stop).run();
      done->store(true);
    });
  } catch (...) {
    // No thread to be had: phone control stays off rather than taking the engine down.
    running_ = false;
    return;
  }
  listeners_.push_back(std::move(listener));
}

void PhoneControl::stop() {
  ++stops_;
  end_current();
}

void PhoneControl::shut_down() {
  end_current();
  if (links_.outbox) links_.outbox->close();
}

void PhoneControl::end_current() {
  running_ = false;
  for (Listener& listener : listeners_) listener.stop->store(true);
}

void PhoneControl::join_finished() {
  const auto finished = [](Listener& listener) {
    if (!listener.done->load()) return false;
    if (listener.thread.joinable()) listener.thread.join();
    return true;
  };
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), finished), listeners_.end());
}

}  // namespace lw::remote
