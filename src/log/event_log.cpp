#include "log/event_log.h"

#include "common/formats.h"
#include "common/text.h"
#include "os/append_file.h"
#include "os/file_writes.h"
#include "os/os.h"

namespace lw {
namespace {

// Far more than any line we write; a name someone made enormous cannot push the rest out.
constexpr std::size_t kMaxLineScalars = 2000;

}  // namespace

EventLog::EventLog(std::filesystem::path dir, Clock clock, std::string who)
    : dir_(std::move(dir)), clock_(std::move(clock)), who_(std::move(who)) {}

void EventLog::note(std::string_view text) {
  if (dir_.empty() || !clock_) return;
  std::string line = local_moment_text(clock_()) + "  " + who_ + printable(first_scalars(text, kMaxLineScalars)) + "\n";
  std::lock_guard lock(mutex_);
  const std::filesystem::path file = dir_ / kLogFile;
  // The simulated laptop's full disk takes no line either.
  if (disk_full_for(file)) return;
  if (const auto stamp = os::file_stamp(file); stamp && stamp->size + line.size() > kLogCapBytes) {
    (void)os::replace_file(file, dir_ / kOldLogFile);
  }
  (void)os::append_file(file, line);
}

}  // namespace lw
