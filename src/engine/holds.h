// Holds: explicit requests to keep the laptop awake for a time, while a process lives, or
// until ended. They survive a restart through runtime.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/os.h"

namespace lw {

inline constexpr const char* kRuntimeFile = "runtime.json";
inline constexpr double kMaxHoldMinutes = 10080;  // 7 days

struct Hold {
  std::string id;
  std::string reason;
  std::optional<std::uint64_t> until;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> pid_start;
  std::uint64_t created = 0;
  bool operator==(const Hold&) const = default;
};

// The pids the holds name, oldest hold first.
std::vector<std::uint32_t> hold_pids(const std::vector<Hold>& holds);

// A file that cannot be parsed, or any hold in it without "id", "reason" or "created",
// yields no holds at all.
std::vector<Hold> read_runtime(std::string_view text);
std::string runtime_text(const std::vector<Hold>& holds);
std::optional<std::string> save_runtime(const std::filesystem::path& dir, const std::vector<Hold>& holds);

// A new hold, or "process {} isn't running". Minutes that are absent, not positive or not
// finite give no time limit; more than 7 days count as 7 days. The id never repeats one of
// `existing`, so releasing by id ends only this hold.
std::variant<Hold, std::string> make_hold(std::string_view reason, std::optional<double> minutes,
                                          std::optional<std::uint32_t> pid, std::uint64_t now,
                                          const std::vector<Hold>& existing, os::Processes& processes);

// Until passed (strictly), or the process gone or replaced, ends a hold.
bool in_force(const Hold& hold, std::uint64_t now, os::Processes& processes);

}  // namespace lw
