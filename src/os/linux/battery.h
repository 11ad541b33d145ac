// The battery, the power adapters and the processors' frequency limits as sysfs shows
// them (class/power_supply and devices/system/cpu), in the shape of the Windows queries.
// The root is a parameter so tests can point it at a tree of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/power.h"

namespace lw::os::linux_sysfs {

class SysfsPower {
 public:
  explicit SysfsPower(const std::string& sysfs_root);

  // Nothing when the power-supply folder cannot be read; a machine without batteries
  // gives battery flag 128 and a battery state without a battery.
  std::optional<PowerStatus> power_status() const;
  std::optional<BatteryState> battery_state() const;
  // One entry per processor with cpufreq, in processor order; nothing when none has it.
  std::optional<std::vector<ProcessorFrequency>> processor_frequencies() const;

 private:
  std::string supplies_dir_;
  std::string cpus_dir_;
};

}  // namespace lw::os::linux_sysfs
