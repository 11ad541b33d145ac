/*
 * Queues events from other threads under one mutex and hands them to the handler on the thread
 * inside run(). Each pass polls if due, then sleeps until an event, a stop, the wake-up or the
 * next poll. Handler calls run with the mutex released, so a handler may post events or call
 * wake_after() itself.
 */
#include "os/queue_loop.h"

namespace lw::os {

void QueueLoop::post(Event event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

void QueueLoop::post_model_changed() {
  {
    std::lock_guard lock(mutex_);
    // Counts before the early return, so three posts merged into one event still count as three.
    ++model_changed_posts_;
    // The handler takes the newest model from the cell; one pending event is enough.
    if (model_changed_pending_) return;
    model_changed_pending_ = true;
    events_.push_back(ModelChanged{});
  }
  ready_.notify_one();
}

void QueueLoop::post_menu_item(std::string id) { post(MenuChoice{std::move(id)}); }
void QueueLoop::post_tray_click() { post(TrayClick{}); }

void QueueLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  ready_.notify_all();
}

void QueueLoop::wake_after(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    wake_due_ = std::chrono::steady_clock::now() + delay;
  }
  ready_.notify_one();
}

std::uint64_t QueueLoop::model_changed_posts() {
  std::lock_guard lock(mutex_);
  return model_changed_posts_;
}

void QueueLoop::run(UiHandler& handler) {
  handler.on_start();
  const auto interval = poll_interval();
  auto next_poll = std::chrono::steady_clock::now();
  for (;;) {
    if (interval && std::chrono::steady_clock::now() >= next_poll) {
      poll(handler);
      next_poll = std::chrono::steady_clock::now() + *interval;
    }
    Event event;
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopped_ || !events_.empty(); };
      std::optional<std::chrono::steady_clock::time_point> until = wake_due_;
      if (interval && (!until || next_poll < *until)) until = next_poll;
      if (until) {
        ready_.wait_until(lock, *until, ready);
      } else {
        ready_.wait(lock, ready);
      }
      // Stopping wins over queued events, which are then never delivered.
      if (stopped_) return;
      if (events_.empty()) {
        // The wait may have ended for a poll: with a 100 ms interval and a wake-up due in 250 ms,
        // the early timeouts just go round again.
        if (!wake_due_ || std::chrono::steady_clock::now() < *wake_due_) continue;
        wake_due_.reset();
        wake = true;
      } else {
        event = std::move(events_.front());
        events_.pop_front();
        // Cleared before the handler runs, so a model change posted meanwhile queues a new event
        // instead of being lost.
        if (std::holds_alternative<ModelChanged>(event)) model_changed_pending_ = false;
      }
    }
    if (wake) {
      handler.on_wake();
      continue;
    }
    if (std::holds_alternative<ModelChanged>(event)) {
      handler.on_model_changed();
    } else if (auto* item = std::get_if<MenuChoice>(&event)) {
      handler.on_menu_item(item->id);
    } else {
      handler.on_tray_click();
    }
  }
}

}  // namespace lw::os
