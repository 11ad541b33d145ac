// What the phone control thread tells the engine, and the one-slot channel a phone
// request's reply comes back on. The engine's message type carries these as they are.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json_file.h"

namespace lw::remote {

// Holds at most one reply. The engine puts it (or closes the slot when it drops the
// request); the phone thread waits for it.
class PhoneReplySlot {
 public:
  void put(Json reply) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || reply_) return;
      reply_ = std::move(reply);
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The reply, or nothing when the slot closed empty or `timeout` passed first.
  std::optional<Json> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return reply_.has_value() || closed_; });
    return reply_;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Json> reply_;
  bool closed_ = false;
};

// A command a phone sent, for the engine to run. `deadline_ms` is on the monotonic clock:
// past it nobody waits for the answer any more. `phone_id` names the phone that sent it.
struct PhoneRequest {
  std::string name;
  Json args;
  std::int64_t deadline_ms = 0;
  std::shared_ptr<PhoneReplySlot> reply;
  std::string phone_id;
};

// The phone-control line of the menu; nothing clears it.
struct PhoneStatus {
  std::optional<std::string> text;
};

// A phone's command was handled: note when, and its label.
struct PhoneSeen {
  std::string phone_id;
  std::optional<std::string> label;
};

using PhoneMessage = std::variant<PhoneRequest, PhoneStatus, PhoneSeen>;

// The sending side of the engine's channel as the phone thread holds it. Once the engine
// is going away it is closed, and sending fails instead of queueing into nothing.
class EngineOutbox {
 public:
  using Send = std::function<void(PhoneMessage)>;
  explicit EngineOutbox(Send send) : send_(std::move(send)) {}

  bool send(PhoneMessage message) {
    std::lock_guard lock(mutex_);
    if (!send_) return false;
    send_(std::move(message));
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    send_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Send send_;
};

}  // namespace lw::remote
