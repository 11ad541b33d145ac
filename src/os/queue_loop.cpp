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
    ++model_changed_posts_;
    // The handler takes the newest model from the cell; one pending event is enough.
    if (model_changed_pending_) return;
    model_changed_pending_ = true;
    events_.push_back(ModelChanged{});
  }
  ready_.notify_one();
}

void QueueLoop::post_menu_item(std::string id) { post(MenuItem{std::move(id)}); }
void QueueLoop::post_tray_click() { post(TrayClick{}); }

void QueueLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  ready_.notify_all();
}

std::uint64_t QueueLoop::model_changed_posts() {
  std::lock_guard lock(mutex_);
  return model_changed_posts_;
}

void QueueLoop::run(UiHandler& handler) {
  handler.on_start();
  for (;;) {
    Event event;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopped_ || !events_.empty(); });
      if (stopped_) return;
      event = std::move(events_.front());
      events_.pop_front();
      if (std::holds_alternative<ModelChanged>(event)) model_changed_pending_ = false;
    }
    if (std::holds_alternative<ModelChanged>(event)) {
      handler.on_model_changed();
    } else if (auto* item = std::get_if<MenuItem>(&event)) {
      handler.on_menu_item(item->id);
    } else {
      handler.on_tray_click();
    }
  }
}

}  // namespace lw::os
