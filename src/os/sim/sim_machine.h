// The simulated laptop: a whole machine described by one JSON document, in memory for
// tests or in the file named by LIDWARDEN_MACHINE for the executables. People and tests
// change the document between ticks (close the lid, drain the battery, start a process,
// move the clock) and read back what the program did. docs/simulated-machine.md gives the
// format.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json_file.h"
#include "os/os.h"
#include "os/queue_loop.h"

namespace lw::os {

// The machine a fresh simulation starts from: one laptop with a lid, a battery, two
// power plans, one display and no processes. examples/laptop.json holds the same.
OrderedJson default_machine();

class SimMachine : public Backend {
 public:
  // In memory, starting from `state` (default_machine() when null).
  explicit SimMachine(OrderedJson state = nullptr);
  // Backed by a file: read now and whenever it changes; the program's changes are
  // written back to it.
  explicit SimMachine(std::filesystem::path file);
  ~SimMachine() override;

  Os& os() override { return os_; }
  std::string problem() override;

  // The current document (after picking up an outside edit of the file).
  OrderedJson snapshot();
  // Changes the document as the machine's own behaviour (or the program acting on it)
  // would, then writes it back to the file. Only what `change` touches is replaced, so an
  // outside edit made since the last read survives.
  void change(const std::function<void(OrderedJson&)>& change);

  // Convenience for tests: move both clocks forward.
  void advance_seconds(double seconds);

  QueueLoop& ui_loop() { return ui_; }

 private:
  class SimClock;
  class SimEnvironment;
  class SimProcesses;
  class SimInstance;

  // Both under mutex_.
  void refresh_locked();
  void write_back_locked();

  std::mutex mutex_;
  OrderedJson state_;
  std::optional<std::filesystem::path> file_;
  std::optional<std::filesystem::file_time_type> seen_mtime_;
  std::uintmax_t seen_size_ = 0;
  bool file_broken_ = false;
  std::string problem_;

  std::unique_ptr<SimClock> clock_;
  std::unique_ptr<SimEnvironment> env_;
  std::unique_ptr<SimProcesses> processes_;
  std::unique_ptr<SimInstance> instance_;
  QueueLoop ui_;
  Os os_;
};

std::unique_ptr<Backend> make_sim_backend(const std::filesystem::path& file);

}  // namespace lw::os
