#include "os/sim/machine_file.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "os/file_writes.h"

namespace lw::os {
namespace {

// File time stamps come from a coarse kernel clock (milliseconds on Linux, up to seconds
// on some file systems), so two edits of the same size can share a stamp. A file modified
// this recently is compared byte by byte instead.
constexpr auto kRacyWindow = std::chrono::seconds(2);
// One change() holds the update lock for a millisecond or so; waiting longer than this
// means the lock file cannot be made at all.
constexpr auto kLockPatience = std::chrono::seconds(2);

}  // namespace

MachineFile::MachineFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<MachineFile::Stamp> MachineFile::stamp_now() const {
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(path_, ec);
  if (ec) return std::nullopt;
  const auto size = std::filesystem::file_size(path_, ec);
  if (ec) return std::nullopt;
  return Stamp{mtime, size};
}

void MachineFile::set_problem(Health health, std::string text) {
  health_ = health;
  if (text == problem_) return;
  problem_ = std::move(text);
  // At start the program shows problem() itself; later trouble would otherwise go unseen.
  if (started_ && !problem_.empty()) std::fprintf(stderr, "lidwarden: %s\n", problem_.c_str());
}

void MachineFile::refresh(OrderedJson& doc) {
  examine(doc);
  started_ = true;
}

void MachineFile::examine(OrderedJson& doc) {
  const std::string name = path_.string();
  const auto stamp = stamp_now();
  if (!stamp) {
    std::error_code ec;
    const bool missing = !std::filesystem::exists(path_, ec) && !ec;
    seen_stamp_.reset();
    seen_text_.reset();
    if (missing) {
      set_problem(Health::missing, "The simulated machine file " + name +
                                       " is missing; the laptop carries on as last read (the "
                                       "default laptop at start) and is saved there at its next change");
    } else {
      set_problem(Health::broken, "Can't read the simulated machine file " + name +
                                      "; using the last good machine");
    }
    return;
  }
  const bool racy = std::filesystem::file_time_type::clock::now() - stamp->mtime < kRacyWindow;
  if (seen_stamp_ == stamp && !racy) return;
  auto text = read_file(path_);
  if (!text) {
    seen_stamp_.reset();
    seen_text_.reset();
    set_problem(Health::broken, "Can't read the simulated machine file " + name + "; using the last good machine");
    return;
  }
  seen_stamp_ = stamp;
  // The same bytes as last time: whatever they meant then still holds.
  if (seen_text_ == text) return;
  auto parsed = parse_json(*text);
  seen_text_ = std::move(text);
  if (!parsed || !parsed->is_object()) {
    // Keep running on the last good machine; a person fixes the file and we pick it up.
    set_problem(Health::broken, "The simulated machine file " + name +
                                    " isn't a JSON object; using the last good machine until it is fixed");
    return;
  }
  doc = std::move(*parsed);
  set_problem(Health::good, {});
}

void MachineFile::write(const OrderedJson& doc) {
  // A broken file is the person's half-done edit: writing over it would lose it.
  if (health_ == Health::broken) return;
  std::string text = to_file_text(doc);
  if (health_ == Health::good && problem_.empty() && seen_text_ == text) return;
  if (auto error = write_atomic(path_, text)) {
    set_problem(health_, "Can't save the simulated machine file " + path_.string() + ": " + *error);
    return;
  }
  seen_stamp_ = stamp_now();
  seen_text_ = std::move(text);
  set_problem(Health::good, {});
}

std::unique_ptr<FileLock> MachineFile::lock_for_update() {
  if (lock_unusable_) return nullptr;
  std::filesystem::path lock_path = path_;
  lock_path += ".sync";
  std::error_code ec;
  if (!std::filesystem::is_directory(lock_path.parent_path(), ec)) return nullptr;
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (auto lock = try_lock_file(lock_path)) return lock;
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Most likely a folder we cannot create files in; don't pay the wait on every change.
  lock_unusable_ = true;
  return nullptr;
}

}  // namespace lw::os
