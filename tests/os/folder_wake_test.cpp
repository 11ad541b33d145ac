// The folder wake on the real file system: a request renamed into place wakes the waiting
// thread, also when the folder appears only later or is deleted and made again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "os/os.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the wait only bounds a broken watch, it measures nothing.
constexpr auto kPatience = 5s;

class Wakes {
 public:
  void bump() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // True once more than `seen` wakes came.
  bool wait_beyond(int seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

void drop_request(const fs::path& folder, const std::string& id) {
  std::ofstream(folder / (id + ".tmp")) << R"({"cmd":"status"})";
  fs::rename(folder / (id + ".tmp"), folder / (id + ".json"));
}

// The folder may still be on its way out while a handle to it closes.
bool make_folder(const fs::path& folder) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    std::error_code error;
    if (fs::create_directory(folder, error) || fs::is_directory(folder)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(FolderWake, ARequestRenamedIntoTheFolderWakesTheWaiter) {
  test::TempDir dir;
  const fs::path requests = dir / "requests";
  fs::create_directory(requests);
  Wakes wakes;
  auto wake = os::wake_on_arrivals(dir.path(), "requests", [&] { wakes.bump(); });
  ASSERT_TRUE(wake);
  drop_request(requests, "a");
  EXPECT_TRUE(wakes.wait_beyond(0));
  wake.reset();  // stops and joins its thread
  const int after_stop = wakes.count();
  drop_request(requests, "b");
  EXPECT_EQ(wakes.count(), after_stop) << "no call after the wake is gone";
}

TEST(FolderWake, FollowsTheFolderAsItComesGoesAndComesBack) {
  test::TempDir dir;
  const fs::path requests = dir / "requests";
  Wakes wakes;
  auto wake = os::wake_on_arrivals(dir.path(), "requests", [&] { wakes.bump(); });
  ASSERT_TRUE(wake);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // A requester makes the folder and drops a request at once: the folder's appearance
    // or the file wakes the waiter, and either way its look finds the request.
    int seen = wakes.count();
    ASSERT_TRUE(make_folder(requests));
    drop_request(requests, "r" + std::to_string(round));
    ASSERT_TRUE(wakes.wait_beyond(seen));
    // The folder is watched by now.
    seen = wakes.count();
    drop_request(requests, "s" + std::to_string(round));
    EXPECT_TRUE(wakes.wait_beyond(seen));
    // Windows may keep a deleted folder pending until the watch lets go of it, and wine
    // keeps it until then: the next round goes on either way.
    fs::remove_all(requests);
  }
}

}  // namespace
}  // namespace lw
