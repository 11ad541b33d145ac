// A temporary data directory with a request folder, request files written at chosen
// ages, and a dispatcher that records what it ran.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_file.h"
#include "engine/commands/queue.h"
#include "support/temp_dir.h"

namespace lw::test {

// Any fixed wall-clock time: every file's time is set relative to it.
inline constexpr std::int64_t kQueueNow = 1'700'000'000;

inline std::filesystem::file_time_type file_time_at(std::int64_t unix) {
  using namespace std::chrono;
  return time_point_cast<std::filesystem::file_time_type::duration>(file_clock::from_sys(sys_seconds{seconds{unix}}));
}

inline void set_age(const std::filesystem::path& path, std::int64_t age_seconds) {
  std::filesystem::last_write_time(path, file_time_at(kQueueNow - age_seconds));
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> file_text(const std::filesystem::path& path) { return read_file(path); }

class QueueFixture : public ::testing::Test {
 protected:
  struct Call {
    std::string cmd;
    std::string args;  // compact text
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out) { *out << '"' << call.cmd << "\" " << call.args; }
  };

  QueueFixture() { std::filesystem::create_directory(requests()); }

  std::filesystem::path requests() const { return dir / "requests"; }
  std::filesystem::path replies() const { return dir / "replies"; }

  // A request file named `name`, last written `age_seconds` before kQueueNow.
  std::filesystem::path put(const std::string& name, std::string_view text, std::int64_t age_seconds = 0) {
    const auto path = requests() / name;
    write_bytes(path, text);
    set_age(path, age_seconds);
    return path;
  }

  ServeResult serve() { return serve_requests(dir.path(), kQueueNow, dispatch); }

  std::optional<std::string> reply(const std::string& id) const { return file_text(replies() / (id + ".json")); }

  std::size_t entries_in(const std::filesystem::path& folder) const {
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         ++it) {
      ++count;
    }
    return count;
  }

  TempDir dir;
  std::vector<Call> calls;
  // "fail" answers with an error; everything else echoes its command name.
  Dispatch dispatch = [this](const std::string& cmd, const Json& args) {
    calls.push_back(Call{cmd, to_reply_text(args)});
    if (cmd == "fail") return Json{{"ok", false}, {"error", "x"}};
    return Json{{"ok", true}, {"cmd", cmd}};
  };
};

}  // namespace lw::test
