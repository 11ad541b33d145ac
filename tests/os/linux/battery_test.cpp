// The battery, adapters and processor limits read from sysfs, on fake trees shaped like
// the kernel's (attributes end in a line feed, supplies are links into the device tree).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "os/linux/power.h"
#include "os/power_text.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;
using test::power_text;
using Attributes = std::initializer_list<std::pair<const char*, const char*>>;

class LinuxBattery : public ::testing::Test {
 protected:
  LinuxBattery() { fs::create_directories(supplies); }

  static void write_attributes(const fs::path& dir, Attributes attributes) {
    fs::create_directories(dir);
    for (const auto& [name, value] : attributes) std::ofstream(dir / name) << value << '\n';
  }
  // A supply as the kernel lists it: a link to its device's folder.
  void supply(const std::string& name, Attributes attributes) {
    const fs::path device = dir / "devices" / "platform" / name;
    write_attributes(device, attributes);
    fs::create_directory_symlink(fs::path("..") / ".." / "devices" / "platform" / name, supplies / name);
  }
  void cpu(const std::string& name, Attributes cpufreq) {
    const fs::path cpu_dir = dir / "devices" / "system" / "cpu" / name;
    fs::create_directories(cpu_dir);
    if (cpufreq.size() > 0) write_attributes(cpu_dir / "cpufreq", cpufreq);
  }

  std::string status() { return power_text(power->power_status()); }
  std::string state() { return power_text(power->battery_state()); }

  test::TempDir dir;
  fs::path supplies = dir / "class" / "power_supply";
  // Processors are looked for at every reading, so each case sees the tree it made.
  std::unique_ptr<os::Power> power = os::make_linux_power(dir.path().string(), std::chrono::milliseconds(0));
};

TEST_F(LinuxBattery, OneBatteryInItsCommonShapes) {
  const struct {
    const char* name;
    Attributes battery;
    const char* status;
    const char* state;
  } cases[] = {
      {"energy and power, discharging",
       {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}, {"energy_full", "52000000"},
        {"energy_now", "41600000"}, {"power_now", "6500000"}},
       "ac 0, flag 0, 80%", "not charging, 41600/52000 mWh, -6500 mW"},
      {"charge at the design voltage, current at the present one, charging",
       {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "50"}, {"charge_full", "4000000"},
        {"charge_now", "2000000"}, {"voltage_min_design", "11400000"}, {"voltage_now", "12000000"},
        {"current_now", "1500000"}},
       "ac 0, flag 8, 50%", "charging, 22800/45600 mWh, 18000 mW"},
      {"charge without a design voltage",
       {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "25"}, {"charge_full", "4000000"},
        {"charge_now", "1000000"}, {"voltage_now", "12000000"}, {"current_now", "500000"}},
       "ac 0, flag 0, 25%", "not charging, 12000/48000 mWh, -6000 mW"},
      {"charge without any voltage",
       {{"type", "Battery"}, {"status", "Discharging"}, {"charge_full", "4000000"}, {"charge_now", "1000000"},
        {"current_now", "500000"}},
       "ac 0, flag 0, 255%", "not charging, 0/0 mWh, -2147483648 mW"},
      // Newer drivers report a discharging current as negative, older ones as positive.
      {"negative current while discharging",
       {{"type", "Battery"}, {"status", "Discharging"}, {"energy_full", "50000000"}, {"energy_now", "10000000"},
        {"current_now", "-500000"}, {"voltage_now", "12000000"}},
       "ac 0, flag 0, 255%", "not charging, 10000/50000 mWh, -6000 mW"},
      {"full and idle",
       {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}, {"energy_full", "50000000"},
        {"energy_now", "50000000"}, {"power_now", "0"}},
       "ac 0, flag 0, 100%", "not charging, 50000/50000 mWh, 0 mW"},
      {"garbage reads as unknown",
       {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "101"}, {"energy_full", "-5"},
        {"energy_now", "abc"}, {"power_now", "99999999999999"}},
       "ac 0, flag 0, 255%", "not charging, 0/0 mWh, -2147483648 mW"},
      {"figures beyond 32 bits once converted",
       {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "-5"}, {"charge_full", "2147483647"},
        {"charge_now", "1000000"}, {"voltage_min_design", "2147483647"}, {"current_now", "2147483647"},
        {"voltage_now", "2147483647"}},
       "ac 0, flag 0, 255%", "not charging, 2147483/0 mWh, -2147483648 mW"},
      {"nothing but a type",
       {{"type", "Battery"}}, "ac 0, flag 0, 255%", "not charging, 0/0 mWh, -2147483648 mW"},
      {"an empty bay", {{"type", "Battery"}, {"present", "0"}, {"capacity", "90"}}, "ac 0, flag 128, 255%", "no battery"},
      {"a mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "90"}}, "ac 0, flag 128, 255%", "no battery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "class");
    fs::remove_all(dir / "devices");
    fs::create_directories(supplies);
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    supply("BAT0", c.battery);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(state(), c.state);
  }
}

TEST_F(LinuxBattery, AdaptersGiveTheACLine) {
  supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "70"}});
  EXPECT_EQ(status(), "ac 255, flag 0, 70%");  // no adapter: unknown
  supply("ACAD", {{"type", "Mains"}, {"online", "0"}});
  supply("ucsi-source-psy-1", {{"type", "USB"}, {"online", "0"}});
  EXPECT_EQ(status(), "ac 0, flag 0, 70%");
  write_attributes(dir / "devices" / "platform" / "ucsi-source-psy-1", {{"online", "1"}});
  EXPECT_EQ(status(), "ac 1, flag 0, 70%");
  // A device's own charger does not power the laptop.
  write_attributes(dir / "devices" / "platform" / "ucsi-source-psy-1", {{"online", "0"}});
  supply("hidpp-dock", {{"type", "Mains"}, {"scope", "Device"}, {"online", "1"}});
  EXPECT_EQ(status(), "ac 0, flag 0, 70%");
}

TEST_F(LinuxBattery, SeveralBatteriesAddUpAndCountByTheirSize) {
  supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}, {"energy_full", "50000000"},
                  {"energy_now", "40000000"}, {"power_now", "5000000"}});
  supply("BAT1", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "25"}, {"energy_full", "20000000"},
                  {"energy_now", "5000000"}, {"power_now", "2000000"}});
  // (80 × 50 + 25 × 20) ÷ 70 = 64.3, where a plain average would say 53.
  EXPECT_EQ(status(), "ac 255, flag 0, 64%");
  EXPECT_EQ(state(), "not charging, 45000/70000 mWh, -7000 mW");

  // One battery charging makes the whole charging; one without a rate makes the sum unknown.
  supply("BAT2", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "10"}});
  EXPECT_EQ(status(), "ac 255, flag 8, 38%");  // sizes no longer all known: (80 + 25 + 10) ÷ 3
  EXPECT_EQ(state(), "charging, 45000/70000 mWh, -2147483648 mW");
}

TEST_F(LinuxBattery, NoBatteryAndNoSupplyFolder) {
  EXPECT_EQ(status(), "ac 255, flag 128, 255%");
  EXPECT_EQ(state(), "no battery");
  fs::remove_all(dir / "class");
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(state(), "failed");
}

TEST_F(LinuxBattery, ProcessorsInOrderWithTheirLimitsInMegahertz) {
  EXPECT_EQ(power_text(power->processor_frequencies()), "failed");  // no cpu folder
  cpu("cpufreq", {{"cpuinfo_max_freq", "1"}, {"scaling_max_freq", "1"}});  // a policy folder, not a cpu
  cpu("cpu3", {});                                                         // offline: no cpufreq
  EXPECT_EQ(power_text(power->processor_frequencies()), "failed");

  cpu("cpu10", {{"cpuinfo_max_freq", "3000000"}, {"scaling_max_freq", "1500500"}});
  cpu("cpu2", {{"cpuinfo_max_freq", "2400000"}, {"scaling_max_freq", "2400000"}});
  cpu("cpu0", {{"cpuinfo_max_freq", "2400000"}, {"scaling_max_freq", "800000"}});
  cpu("cpu5", {{"cpuinfo_max_freq", "abc"}, {"scaling_max_freq", "800000"}});
  cpu("cpu6", {{"cpuinfo_max_freq", "2400000"}, {"scaling_max_freq", "99999999999999"}});
  cpu("cpu7", {{"cpuinfo_max_freq", "999"}, {"scaling_max_freq", "999"}});  // below 1 MHz: no ratio to take
  cpu("cpu8", {{"cpuinfo_max_freq", "2400000"}});
  EXPECT_EQ(power_text(power->processor_frequencies()), "[2400/800 2400/2400 3000/1500]");
}

// Between lookups each reading is one read of a file kept open per processor: a changed
// limit shows at once, a new processor at the next lookup.
TEST_F(LinuxBattery, ProcessorLimitsAreReadThroughKeptFilesBetweenLookups) {
  cpu("cpu0", {{"cpuinfo_max_freq", "2400000"}, {"scaling_max_freq", "2400000"}});
  cpu("cpu1", {{"cpuinfo_max_freq", "2400000"}, {"scaling_max_freq", "2400000"}});
  const auto kept = os::make_linux_power(dir.path().string(), std::chrono::hours(1));
  EXPECT_EQ(power_text(kept->processor_frequencies()), "[2400/2400 2400/2400]");
  cpu("cpu1", {{"scaling_max_freq", "1200000"}});  // the firmware lowers the limit
  cpu("cpu2", {{"cpuinfo_max_freq", "3000000"}, {"scaling_max_freq", "3000000"}});
  EXPECT_EQ(power_text(kept->processor_frequencies()), "[2400/2400 2400/1200]");
}

}  // namespace
}  // namespace lw
