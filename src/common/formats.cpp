#include "common/formats.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace lw {
namespace {

// std::localtime shares one buffer per process: every use takes this lock.
std::mutex local_time_guard;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string duration_text(double minutes) {
  if (!std::isfinite(minutes) || minutes < 0) return "\xe2\x80\x93";  // en dash
  if (minutes < 1) return "under 1 min";
  if (minutes < 60) return fmt::format("{} min", static_cast<long long>(std::round(minutes)));
  const auto total = static_cast<long long>(std::round(std::min(minutes, 1e15)));
  if (total % 60 == 0) return fmt::format("{} h", total / 60);
  return fmt::format("{} h {:02} min", total / 60, total % 60);
}

std::string clock_time_text(std::int64_t unix_seconds) {
  std::lock_guard lock(local_time_guard);
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return "--:--";
  return fmt::format("{:02}:{:02}", local->tm_hour, local->tm_min);
}

std::string local_moment_text(std::int64_t unix_seconds) {
  std::lock_guard lock(local_time_guard);
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return "0000-00-00 --:--:--";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                     local->tm_hour, local->tm_min, local->tm_sec);
}

std::optional<std::int64_t> local_day(std::int64_t unix_seconds) {
  std::lock_guard lock(local_time_guard);
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return std::nullopt;
  return days_from_civil(local->tm_year + 1900LL, static_cast<unsigned>(local->tm_mon + 1),
                         static_cast<unsigned>(local->tm_mday));
}

std::int64_t next_local_time(std::int64_t now_unix, int hour, int minute) {
  std::lock_guard lock(local_time_guard);
  const std::time_t now = static_cast<std::time_t>(now_unix);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return now_unix + 86400;
  for (int day = 0; day < 3; ++day) {
    std::tm at = *local;
    at.tm_mday += day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = 0;
    at.tm_isdst = -1;  // whatever daylight saving says on that day
    const std::time_t t = std::mktime(&at);
    if (t != static_cast<std::time_t>(-1) && static_cast<std::int64_t>(t) > now_unix + 60) return t;
  }
  return now_unix + 86400;
}

}  // namespace lw
