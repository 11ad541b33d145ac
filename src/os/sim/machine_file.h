// Keeps the simulated laptop's document in step with its file: picks up outside edits,
// writes the program's changes back atomically, and never writes over a file a person is
// in the middle of editing. Not thread-safe: SimMachine serialises the calls.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json_file.h"
#include "os/os.h"

namespace lw::os {

class MachineFile {
 public:
  explicit MachineFile(std::filesystem::path path);

  // Re-reads the file when its time stamp or size changed, or when it was modified so
  // recently that an edit in the same time-stamp tick could hide behind an unchanged stamp.
  // Replaces `doc` when the file holds a new JSON object; otherwise `doc` stays as it was
  // and problem() says why.
  void refresh(OrderedJson& doc);
  // Writes `doc` to the file unless the file is broken (not a JSON object, or unreadable).
  // A missing file is created.
  void write(const OrderedJson& doc);
  // Serialises read-modify-write cycles with other SimMachines on the same file (another
  // process, or a test's own machine): held for the duration of one change(). Nothing when
  // the lock could not be had in reasonable time; the change then goes ahead unguarded.
  std::unique_ptr<FileLock> lock_for_update();

  // Empty while the file is a good machine.
  const std::string& problem() const { return problem_; }

 private:
  enum class Health { good, missing, broken };
  struct Stamp {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  void examine(OrderedJson& doc);
  void set_problem(Health health, std::string text);
  std::optional<Stamp> stamp_now() const;

  std::filesystem::path path_;
  Health health_ = Health::good;
  std::optional<Stamp> seen_stamp_;
  // The bytes last read or written, to tell a real edit from a touch.
  std::optional<std::string> seen_text_;
  std::string problem_;
  // Problems found while starting are the program's to show; later ones go to stderr.
  bool started_ = false;
  bool lock_unusable_ = false;
};

}  // namespace lw::os
