// The battery, the power adapters and the processors' frequency limits as sysfs shows
// them (class/power_supply and devices/system/cpu), in the shape of the Windows queries.
// The root is a parameter so tests can point it at a tree of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/fd.h"
#include "os/power.h"

namespace lw::os::linux_sysfs {

class SysfsPower {
 public:
  // Which processors have frequency figures is looked up again this often (processors
  // rarely come and go); in between, each tick reads one kept-open file per processor.
  explicit SysfsPower(const std::string& sysfs_root,
                      std::chrono::milliseconds processors_again_after = std::chrono::minutes(1));

  // Nothing when the power-supply folder cannot be read; a machine without batteries
  // gives battery flag 128 and a battery state without a battery.
  std::optional<PowerStatus> power_status() const;
  std::optional<BatteryState> battery_state() const;
  // One entry per processor with cpufreq, in processor order; nothing when none has it.
  // One thread at a time.
  std::optional<std::vector<ProcessorFrequency>> processor_frequencies() const;

 private:
  struct Processor {
    std::uint32_t max_mhz = 0;
    linux_fd::Fd limit;  // scaling_max_freq, kept open
  };
  // Lists the processors again; false when none has both figures.
  bool find_processors() const;

  std::string supplies_dir_;
  std::string cpus_dir_;
  std::chrono::milliseconds processors_again_after_;
  mutable std::vector<Processor> processors_;  // in processor order
  mutable std::optional<std::chrono::steady_clock::time_point> processors_found_at_;
};

}  // namespace lw::os::linux_sysfs
