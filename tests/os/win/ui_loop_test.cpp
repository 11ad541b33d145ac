// The UI loop on the real message queue: notices from other threads arrive on the loop's
// thread, pile-ups coalesce, and stop() ends run().
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/os.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

class Recorder : public os::UiHandler {
 public:
  explicit Recorder(os::UiLoop& loop, bool stop_on_model) : loop_(loop), stop_on_model_(stop_on_model) {}
  void on_start() override { record("start"); }
  void on_model_changed() override {
    record(std::this_thread::get_id() == loop_thread_ ? "model" : "model on another thread");
    if (stop_on_model_) loop_.stop();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, 30s, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    seen_.notify_all();
  }
  os::UiLoop& loop_;
  const bool stop_on_model_;
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> events_;
};

TEST(WinUiLoop, NoticesPostedBeforeRunArriveOnceAfterStartThenStopEndsIt) {
  auto backend = os::make_native_backend();
  os::UiLoop& loop = backend->os().ui;
  for (int i = 0; i < 5; ++i) loop.post_model_changed();
  loop.stop();
  Recorder recorder(loop, /*stop_on_model=*/false);
  loop.run(recorder);
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start", "model"}));
}

TEST(WinUiLoop, ANoticeFromAnotherThreadArrivesAndStopEndsRun) {
  auto backend = os::make_native_backend();
  os::UiLoop& loop = backend->os().ui;
  Recorder recorder(loop, /*stop_on_model=*/false);
  // Stops the loop whatever happens, so a lost notice fails the test instead of hanging it.
  std::thread other([&] {
    if (recorder.wait_for(1)) {
      loop.post_model_changed();
      recorder.wait_for(2);
    }
    loop.stop();
  });
  loop.run(recorder);
  other.join();
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start", "model"}));

  // A notice after run() returned waits for the next run.
  loop.post_model_changed();
  Recorder again(loop, /*stop_on_model=*/true);
  loop.run(again);
  EXPECT_EQ(again.events(), (std::vector<std::string>{"start", "model"}));
}

}  // namespace
}  // namespace lw
