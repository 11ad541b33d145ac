// lidwarden.log: one line per event that matters afterwards (what the program changed and
// put back, and why), the trace a person sends with a bug report. Never a key, a phone's
// message or anything else secret: callers pass their own fixed words and the names of
// things, and every line has its control characters taken out.
//
// Any thread may write (the engine, the power window's thread at the end of the session,
// the watchdog): each line is one append. The file stays under kLogCapBytes; before a
// line would pass it, the file becomes lidwarden.old.log (replacing the one before) and
// a new one starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace lw {

inline constexpr const char* kLogFile = "lidwarden.log";
inline constexpr const char* kOldLogFile = "lidwarden.old.log";
inline constexpr std::uint64_t kLogCapBytes = 1024 * 1024;

class EventLog {
 public:
  // Unix seconds on the clock the program runs on (the simulated laptop's, there).
  using Clock = std::function<std::int64_t()>;

  // A log that writes nothing, for code run without one (tests, helpers).
  EventLog() = default;
  // Lines go to `dir`/lidwarden.log, each after the local time and `who` ("watchdog: ",
  // or empty for the app).
  EventLog(std::filesystem::path dir, Clock clock, std::string who = {});

  // One line. Failures (a full disk, a folder in the way) are ignored: the log is a
  // background write and must never stop what it reports on.
  void note(std::string_view text);

 private:
  std::mutex mutex_;
  std::filesystem::path dir_;
  Clock clock_;
  std::string who_;
};

// Writes through `log` when there is one.
inline void note(EventLog* log, std::string_view text) {
  if (log != nullptr) log->note(text);
}

}  // namespace lw
