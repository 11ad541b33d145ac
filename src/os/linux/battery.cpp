// Read every tick on battery, so each attribute is one open and one read into a stack
// buffer; nothing of the supplies is kept open between ticks because they come and go (a
// dock, a second battery). Processors stay: their limit files are kept open.
#include "os/linux/battery.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "os/linux/fd.h"

namespace lw::os::linux_sysfs {
namespace {

using linux_fd::DirEntries;
using linux_fd::Fd;

constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kUintMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t kUnknownRate = std::numeric_limits<std::int32_t>::min();

// Longer than any attribute read here; a longer file is not one of ours.
constexpr std::size_t kTextSize = 64;
// The power-supply and cpu folders list a few dozen entries at most.
constexpr std::size_t kDirBufferSize = 4096;

// An attribute's text without its line end; empty when missing or unreadable.
std::string_view read_text(int dir, const char* name, char (&buffer)[kTextSize]) {
  const long n = linux_fd::read_at(dir, name, buffer, kTextSize);
  if (n <= 0 || n >= static_cast<long>(kTextSize)) return {};
  std::string_view text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool text_is(int dir, const char* name, std::string_view expected) {
  char buffer[kTextSize];
  return read_text(dir, name, buffer) == expected;
}

// A whole-number attribute within [low, high]; nothing for other text, so a broken
// driver's value reads as unknown instead of wrapping.
std::optional<std::int64_t> read_number(int dir, const char* name, std::int64_t low, std::int64_t high) {
  char buffer[kTextSize];
  const std::string_view text = read_text(dir, name, buffer);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

// Power-supply attributes are ints in the kernel: quantities are never negative, while
// currents and powers carry a sign (drivers disagree on which way).
std::optional<std::int64_t> read_quantity(int dir, const char* name) { return read_number(dir, name, 0, kIntMax); }
std::optional<std::int64_t> read_signed(int dir, const char* name) { return read_number(dir, name, kIntMin, kIntMax); }

enum class Status { kOther, kCharging, kDischarging };

struct Battery {
  Status status = Status::kOther;
  std::optional<std::int64_t> percent;
  std::optional<std::int64_t> full_mwh;
  std::optional<std::int64_t> remaining_mwh;
  std::optional<std::int64_t> rate_mw;  // signed: negative while discharging
};

// A capacity in mWh from energy (µWh), or else from charge (µAh) at the battery's voltage.
template <typename Voltage>
std::optional<std::int64_t> capacity_mwh(int dir, const char* energy, const char* charge, Voltage& voltage_uv) {
  if (const auto uwh = read_quantity(dir, energy)) return *uwh / 1000;
  const auto uah = read_quantity(dir, charge);
  if (!uah) return std::nullopt;
  const auto uv = voltage_uv();
  if (!uv) return std::nullopt;
  const std::int64_t mwh = *uah * *uv / 1'000'000'000;  // both below 2^31: no overflow
  if (mwh > kUintMax) return std::nullopt;
  return mwh;
}

// The rate in mW, its sign from the status where the status says which way the charge
// flows (the ACPI driver reports a positive power while discharging), otherwise as the
// driver reports it.
std::optional<std::int64_t> rate_mw(int dir, Status status) {
  std::optional<std::int64_t> mw;
  if (const auto uw = read_signed(dir, "power_now")) {
    mw = *uw / 1000;
  } else if (const auto ua = read_signed(dir, "current_now")) {
    if (const auto uv = read_quantity(dir, "voltage_now")) mw = *ua * *uv / 1'000'000'000;
  }
  if (!mw || *mw > kIntMax || *mw < -kIntMax) return std::nullopt;
  if (status == Status::kDischarging) return -std::abs(*mw);
  if (status == Status::kCharging) return std::abs(*mw);
  return mw;
}

Battery read_battery(int dir, bool with_state) {
  Battery b;
  char buffer[kTextSize];
  const std::string_view status = read_text(dir, "status", buffer);
  b.status = status == "Charging" ? Status::kCharging : status == "Discharging" ? Status::kDischarging : Status::kOther;
  b.percent = read_number(dir, "capacity", 0, 100);
  // The charge-to-energy voltage, read only when a figure comes in charge.
  bool voltage_read = false;
  std::optional<std::int64_t> voltage;
  auto voltage_uv = [&] {
    if (!voltage_read) {
      voltage_read = true;
      voltage = read_quantity(dir, "voltage_min_design");
      if (!voltage) voltage = read_quantity(dir, "voltage_now");
    }
    return voltage;
  };
  b.full_mwh = capacity_mwh(dir, "energy_full", "charge_full", voltage_uv);
  if (with_state) {
    b.remaining_mwh = capacity_mwh(dir, "energy_now", "charge_now", voltage_uv);
    b.rate_mw = rate_mw(dir, b.status);
  }
  return b;
}

// The system's supplies added up; devices with batteries of their own (mice, keyboards)
// do not count.
struct Supplies {
  bool adapter = false;
  bool online = false;
  int batteries = 0;
  bool charging = false;
  int percents = 0;
  std::int64_t percent_sum = 0;
  std::int64_t weighted_percent_sum = 0;  // percent × full capacity
  std::int64_t weight = 0;
  bool all_weighted = true;
  std::int64_t full_mwh = 0;
  std::int64_t remaining_mwh = 0;
  std::int64_t rate_mw = 0;
  bool rate_known = true;
};

std::optional<Supplies> scan(const std::string& supplies_dir, bool with_state) {
  Fd dir(::open(supplies_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  alignas(8) char entries_buffer[kDirBufferSize];
  DirEntries entries(dir.get(), entries_buffer, sizeof entries_buffer);
  Supplies s;
  while (const auto* entry = entries.next()) {
    if (linux_fd::is_dot_name(entry->d_name)) continue;
    // The entries are links into the device tree.
    Fd supply(::openat(dir.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!supply) continue;
    if (text_is(supply.get(), "scope", "Device")) continue;
    char buffer[kTextSize];
    const std::string_view type = read_text(supply.get(), "type", buffer);
    if (type == "Mains" || type.starts_with("USB")) {
      s.adapter = true;
      if (read_quantity(supply.get(), "online").value_or(0) > 0) s.online = true;
      continue;
    }
    if (type != "Battery") continue;
    // A missing attribute means a fixed battery; 0 means an empty bay.
    if (read_number(supply.get(), "present", kIntMin, kIntMax) == 0) continue;
    const Battery b = read_battery(supply.get(), with_state);
    ++s.batteries;
    if (b.status == Status::kCharging) s.charging = true;
    if (b.percent) {
      ++s.percents;
      s.percent_sum += *b.percent;
      if (b.full_mwh && *b.full_mwh > 0) {
        s.weighted_percent_sum += *b.percent * *b.full_mwh;
        s.weight += *b.full_mwh;
      } else {
        s.all_weighted = false;
      }
    }
    s.full_mwh += b.full_mwh.value_or(0);
    s.remaining_mwh += b.remaining_mwh.value_or(0);
    if (b.rate_mw) {
      s.rate_mw += *b.rate_mw;
    } else {
      s.rate_known = false;
    }
  }
  return s;
}

std::int64_t rounded_quotient(std::int64_t numerator, std::int64_t denominator) {
  return (numerator + denominator / 2) / denominator;
}

// "cpu12" gives 12; other entries (cpufreq, cpuidle, online...) give nothing.
std::optional<std::uint32_t> cpu_number(std::string_view name) {
  if (!name.starts_with("cpu") || name.size() == 3 || name.size() > 12) return std::nullopt;
  std::uint32_t n = 0;
  const char* end = name.data() + name.size();
  const auto [at, error] = std::from_chars(name.data() + 3, end, n);
  if (error != std::errc() || at != end) return std::nullopt;
  return n;
}

}  // namespace

SysfsPower::SysfsPower(const std::string& sysfs_root, std::chrono::milliseconds processors_again_after)
    : supplies_dir_(sysfs_root + "/class/power_supply"),
      cpus_dir_(sysfs_root + "/devices/system/cpu"),
      processors_again_after_(processors_again_after) {}

std::optional<PowerStatus> SysfsPower::power_status() const {
  const auto s = scan(supplies_dir_, false);
  if (!s) return std::nullopt;
  PowerStatus status;
  status.ac_line_status = !s->adapter ? 255 : s->online ? 1 : 0;
  if (s->batteries == 0) {
    status.battery_flag = 128;
    return status;
  }
  status.battery_flag = s->charging ? 8 : 0;
  if (s->percents > 0) {
    // Several batteries count by their size where every size is known.
    const std::int64_t percent = s->all_weighted ? rounded_quotient(s->weighted_percent_sum, s->weight)
                                                 : rounded_quotient(s->percent_sum, s->percents);
    status.battery_life_percent = static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100));
  }
  return status;
}

std::optional<BatteryState> SysfsPower::battery_state() const {
  const auto s = scan(supplies_dir_, true);
  if (!s) return std::nullopt;
  BatteryState state;
  if (s->batteries == 0) return state;
  state.present = true;
  state.charging = s->charging;
  // A sum beyond 32 bits is a broken driver's, not a real capacity.
  state.max_capacity_mwh = s->full_mwh <= kUintMax ? static_cast<std::uint32_t>(s->full_mwh) : 0;
  state.remaining_mwh = s->remaining_mwh <= kUintMax ? static_cast<std::uint32_t>(s->remaining_mwh) : 0;
  state.rate_mw = s->rate_known && s->rate_mw <= kIntMax && s->rate_mw >= -kIntMax ? static_cast<std::int32_t>(s->rate_mw)
                                                                                    : kUnknownRate;
  return state;
}

bool SysfsPower::find_processors() const {
  processors_.clear();
  processors_found_at_ = std::chrono::steady_clock::now();
  Fd dir(::open(cpus_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  alignas(8) char entries_buffer[kDirBufferSize];
  DirEntries entries(dir.get(), entries_buffer, sizeof entries_buffer);
  std::vector<std::pair<std::uint32_t, Processor>> found;
  while (const auto* entry = entries.next()) {
    const auto number = cpu_number(entry->d_name);
    if (!number) continue;
    // cpu_number() took names of at most 12 characters.
    constexpr std::string_view kCpufreq = "/cpufreq";
    char path[32];
    const std::size_t length = std::strlen(entry->d_name);
    std::memcpy(path, entry->d_name, length);
    std::memcpy(path + length, kCpufreq.data(), kCpufreq.size());
    path[length + kCpufreq.size()] = '\0';
    Fd cpufreq(::openat(dir.get(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cpufreq) continue;  // offline, or no frequency scaling
    // kHz; a processor without both figures gives no heat reading rather than a false one.
    const auto max_khz = read_number(cpufreq.get(), "cpuinfo_max_freq", 1000, kUintMax);
    Fd limit(::openat(cpufreq.get(), "scaling_max_freq", O_RDONLY | O_CLOEXEC));
    if (!max_khz || !limit) continue;
    found.emplace_back(*number, Processor{static_cast<std::uint32_t>(*max_khz / 1000), std::move(limit)});
  }
  // The folder lists processors in no particular order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) processors_.push_back(std::move(f.second));
  return !processors_.empty();
}

std::optional<std::vector<ProcessorFrequency>> SysfsPower::processor_frequencies() const {
  const auto now = std::chrono::steady_clock::now();
  const bool due = !processors_found_at_ || now - *processors_found_at_ >= processors_again_after_;
  if (due && !find_processors()) return std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<ProcessorFrequency> result;
    result.reserve(processors_.size());
    bool all_read = true;
    for (const Processor& p : processors_) {
      char text[kTextSize];
      const long n = linux_fd::reread_record(p.limit.get(), text, sizeof text);
      if (n <= 0) {
        // The processor went offline (its files went with it): look again.
        all_read = false;
        break;
      }
      std::uint64_t khz = 0;
      const char* end = text + n;
      while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
      const auto [at, error] = std::from_chars(text, end, khz);
      // A figure that is no number, or beyond any real frequency, gives no reading for it.
      if (error != std::errc() || at != end || at == text || khz > kUintMax) continue;
      result.push_back(ProcessorFrequency{p.max_mhz, static_cast<std::uint32_t>(khz / 1000)});
    }
    if (all_read) {
      if (result.empty()) return std::nullopt;
      return result;
    }
    if (attempt == 0 && !find_processors()) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lw::os::linux_sysfs
