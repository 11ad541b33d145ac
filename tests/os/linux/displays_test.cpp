// External displays from the DRM connectors in sysfs, on trees shaped like the kernel's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/linux/displays.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

struct Connector {
  const char* name;
  const char* status;   // nullptr: no file
  const char* enabled;  // nullptr: no file
};

TEST(LinuxDisplays, OnlyAConnectedScreenBesidesTheBuiltInPanelCounts) {
  struct Case {
    const char* what;
    std::vector<Connector> connectors;
    std::optional<bool> external;
  };
  const Case cases[] = {
      {"no connectors at all", {{"card0", nullptr, nullptr}, {"renderD128", nullptr, nullptr}}, std::nullopt},
      {"the built-in panel alone", {{"card0", nullptr, nullptr}, {"card0-eDP-1", "connected", "enabled"}}, false},
      {"a monitor on HDMI", {{"card0-eDP-1", "connected", "enabled"}, {"card0-HDMI-A-1", "connected", "enabled"}}, true},
      {"a monitor switched off", {{"card0-LVDS-1", "connected", "enabled"}, {"card0-DP-1", "connected", "disabled"}},
       false},
      {"an empty port", {{"card1-eDP-1", "connected", "enabled"}, {"card1-DP-2", "disconnected", "disabled"}}, false},
      {"a connector without an enabled file", {{"card0-DSI-1", "connected", nullptr}, {"card0-VGA-1", "connected", nullptr}},
       true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto drm = dir / "class" / "drm";
    std::filesystem::create_directories(drm);
    for (const auto& connector : c.connectors) {
      std::filesystem::create_directories(drm / connector.name);
      if (connector.status) std::ofstream(drm / connector.name / "status") << connector.status << '\n';
      if (connector.enabled) std::ofstream(drm / connector.name / "enabled") << connector.enabled << '\n';
    }
    EXPECT_EQ(os::linux_sysfs::external_display_connected(dir.path().string()), c.external) << c.what;
  }
  test::TempDir empty;
  EXPECT_EQ(os::linux_sysfs::external_display_connected(empty.path().string()), std::nullopt);
}

}  // namespace
}  // namespace lw
