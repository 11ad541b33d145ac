// The duration and clock-time texts people read in the menu, the status and notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lw {

// "under 1 min", "{} min" (rounded), "{} h", "{} h {:02} min"; "–" for negative or
// non-finite minutes.
std::string duration_text(double minutes);

// Local "HH:MM", 24-hour, zero-padded.
std::string clock_time_text(std::int64_t unix_seconds);

// Local "YYYY-MM-DD HH:MM:SS", as each line of the log starts.
std::string local_moment_text(std::int64_t unix_seconds);

// The local calendar day of a moment, as days since 1970-01-01, so two moments can be told
// apart by day ("Today", "Yesterday", "3 days ago"); nothing when the time is unusable.
std::optional<std::int64_t> local_day(std::int64_t unix_seconds);

// The next local time at hour:minute that lies more than 60 seconds after `now` (today,
// else tomorrow), in unix seconds.
std::int64_t next_local_time(std::int64_t now_unix, int hour, int minute);

}  // namespace lw
