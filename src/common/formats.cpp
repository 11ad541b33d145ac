#include "common/formats.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace lw {

std::string duration_text(double minutes) {
  if (!std::isfinite(minutes) || minutes < 0) return "\xe2\x80\x93";  // en dash
  if (minutes < 1) return "under 1 min";
  if (minutes < 60) return fmt::format("{} min", static_cast<long long>(std::round(minutes)));
  const auto total = static_cast<long long>(std::round(std::min(minutes, 1e15)));
  if (total % 60 == 0) return fmt::format("{} h", total / 60);
  return fmt::format("{} h {:02} min", total / 60, total % 60);
}

std::string clock_time_text(std::int64_t unix_seconds) {
  // std::localtime shares one buffer per process.
  static std::mutex guard;
  std::lock_guard lock(guard);
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return "--:--";
  return fmt::format("{:02}:{:02}", local->tm_hour, local->tm_min);
}

}  // namespace lw
