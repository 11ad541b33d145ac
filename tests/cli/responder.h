// Plays the app's part of the request folder for the companion tool's tests: takes each
// request from <data>/requests, records it, and answers in <data>/replies. Like the app it
// keeps the heartbeat `alive` fresh, naming this process, so the tool sees it running.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "os/os.h"
#include "power/markers.h"
#include "settings/files.h"

namespace lw::test {

class Responder {
 public:
  // The reply text for a request; nothing takes the request without answering it.
  using Handler = std::function<std::optional<std::string>(const std::string& command, const Json& args)>;

  Responder(std::filesystem::path data, Handler handler) : data_(std::move(data)), handler_(std::move(handler)) {
    beat();
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Every request file's content, in the order they were taken.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The ids of the requests taken.
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  void run() {
    auto next_beat = std::chrono::steady_clock::now();
    while (!stop_) {
      serve();
      if (std::chrono::steady_clock::now() >= next_beat) {
        beat();
        next_beat += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void beat() {
    std::error_code ec;
    std::filesystem::create_directories(data_, ec);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto pid = os::current_process_id();
    write_heartbeat(data_, now, pid, os::real_running_start(pid).value_or(0));
  }

  void serve() {
    std::error_code ec;
    std::filesystem::directory_iterator it(data_ / "requests", ec);
    if (ec) return;
    std::vector<std::filesystem::path> found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      if (it->path().extension() == ".json") found.push_back(it->path());
    }
    for (const auto& path : found) {
      auto text = read_file(path);
      std::filesystem::remove(path, ec);
      if (!text) continue;
      const std::string id = path.stem().string();
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*text);
        ids_.push_back(id);
      }
      auto request = parse_json_sorted(*text).value_or(Json::object());
      std::string command;
      Json args = Json::object();
      if (request.is_object()) {
        if (auto c = request.find("cmd"); c != request.end() && c->is_string()) command = c->get<std::string>();
        if (auto a = request.find("args"); a != request.end() && a->is_object()) args = *a;
      }
      if (auto reply = handler_(command, args)) {
        std::filesystem::create_directories(data_ / "replies", ec);
        (void)write_atomic(data_ / "replies" / (id + ".json"), *reply);
      }
    }
  }

  std::filesystem::path data_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> ids_;
  std::thread thread_;
};

}  // namespace lw::test
