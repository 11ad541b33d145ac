// The Start-menu shortcut that gives our notifications their identity, read back through
// the shell's own link object and property store, and the clicks on notifications
// reaching the running tray through the class the shortcut names.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "cli/install.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "notify/shortcut.h"
#include "os/shortcut.h"
#include "os/sim/sim_machine.h"
#include "os/win/text.h"
#include "os/win/toast_activator.h"
#include "os/win/ui_loop.h"
#include "tests/os/win/run_loop.h"
#include "support/map_env.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "tests/os/win/under_wine.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> click_server() {
  const std::wstring key = os::win::toast_activator_server_key();
  wchar_t data[1024] = {};
  DWORD bytes = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return os::win::narrow(data);
}

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WinShortcut, CarriesTheAppIdAndActivatorAndIsRemovedOnlyWhenOurs) {
  test::TempDir dir;
  test::MapEnvironment env;
  env.vars["APPDATA"] = path_to_utf8(dir.path());
  const auto file = app_shortcut_file(env);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, dir / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Lidwarden.lnk");
  const std::filesystem::path program = L"C:\\Program Files\\Lidwarden \u00e9\\lidwarden-app.exe";

  // The Start menu folder need not exist yet.
  EXPECT_EQ(make_app_shortcut(env, program), std::nullopt);
  const auto made = os::read_app_shortcut(*file);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->program, program);
  // Wine's link object takes the properties and keeps none; Windows keeps both.
  const bool properties_kept = !test::under_wine();
  if (properties_kept) {
    EXPECT_EQ(made->app_id, "Lidwarden.App");
    EXPECT_EQ(made->activator, os::win::narrow(os::win::kToastActivatorClassText));
  } else {
    EXPECT_EQ(made->app_id, std::nullopt);
  }
  EXPECT_EQ(click_server(), "\"" + os::win::narrow_path(program) + "\"");

  // One that is there stays as it is, wherever it points; the clicks follow the program.
  const std::string before = bytes_of(*file);
  const std::filesystem::path moved = L"D:\\Tools\\lidwarden-app.exe";
  EXPECT_EQ(make_app_shortcut(env, moved), std::nullopt);
  EXPECT_EQ(bytes_of(*file), before);
  EXPECT_EQ(click_server(), "\"D:\\Tools\\lidwarden-app.exe\"");

  // Another program's shortcut by that name is not ours to delete (where the id can be
  // read: under wine every shortcut by our name counts as ours).
  if (properties_kept) {
    EXPECT_FALSE(os::remove_app_shortcut(*file, "Someone.Else"));
    EXPECT_TRUE(std::filesystem::exists(*file));
  }
  EXPECT_TRUE(os::remove_app_shortcut(*file, "Lidwarden.App"));
  EXPECT_FALSE(std::filesystem::exists(*file));
  EXPECT_EQ(click_server(), std::nullopt);
  EXPECT_FALSE(os::remove_app_shortcut(*file, "Lidwarden.App"));

  // A file by that name that is no shortcut is left alone both ways.
  std::ofstream(*file, std::ios::binary) << "not a shortcut";
  EXPECT_EQ(make_app_shortcut(env, program), std::nullopt);
  EXPECT_FALSE(os::remove_app_shortcut(*file, "Lidwarden.App"));
  EXPECT_EQ(bytes_of(*file), "not a shortcut");
  (void)os::remove_app_shortcut(dir / "none.lnk", "Lidwarden.App");  // the click registration goes
}

TEST(WinShortcut, InstallRemoveTakesTheShortcutAway) {
  test::TempDir dir;
  test::MapEnvironment env;
  env.vars["APPDATA"] = path_to_utf8(dir.path());
  ASSERT_EQ(make_app_shortcut(env, test::built_program("lidwarden-app")), std::nullopt);
  const auto file = *app_shortcut_file(env);
  ASSERT_TRUE(std::filesystem::exists(file));

  // The tool's removal against a simulated laptop's scheduler and registry, so the real
  // watchdog task and startup entry stay; the shortcut is a real one.
  os::SimMachine sim;
  std::string out;
  std::string err;
  cli::Console console{[&](std::string_view text) { out += text; }, [&](std::string_view text) { err += text; },
                       [] { return std::optional<std::string>(); }};
  EXPECT_EQ(cli::run_install(true, sim.os().scheduler, sim.os().registry, test::built_program("lidwarden"), console,
                             file),
            0);
  EXPECT_EQ(out, "The safety watchdog \"Lidwarden Watchdog\" wasn't installed.\n"
                 "Lidwarden no longer starts at login.\n"
                 "Removed the Start-menu shortcut " + path_to_utf8(file) + ".\n");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// On a simulated laptop the tool makes the shortcut in that laptop's own folders, as it
// finds every folder of the person's there: the real Start menu is never touched.
TEST(WinShortcut, InstallShortcutOnASimulatedLaptopLeavesTheRealStartMenuAlone) {
  test::TempDir dir;
  const std::filesystem::path real = dir / "real";
  const std::filesystem::path simulated = dir / "simulated";
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(simulated);
  const std::filesystem::path machine_file = dir / "laptop.json";
  {
    os::SimMachine sim(machine_file);
    sim.set_env("APPDATA", path_to_utf8(simulated));
  }
  os::Launch launch;
  launch.program = test::built_program("lidwarden");
  launch.args = {"install", "--shortcut"};
  launch.env = {{"APPDATA", path_to_utf8(real)}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  launch.capture_output = true;
  launch.capture_errors = true;
  auto child = os::start_child(launch);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(60s), 0) << child->error_output();
  test::MapEnvironment at_real;
  at_real.vars["APPDATA"] = path_to_utf8(real);
  test::MapEnvironment at_simulated;
  at_simulated.vars["APPDATA"] = path_to_utf8(simulated);
  EXPECT_FALSE(std::filesystem::exists(*app_shortcut_file(at_real)));
  EXPECT_TRUE(std::filesystem::exists(*app_shortcut_file(at_simulated))) << child->output();
  (void)os::remove_app_shortcut(*app_shortcut_file(at_simulated), "Lidwarden.App");
}

// Plays the notification platform once the loop runs: asks COM for the class the shortcut
// names and calls Activate, then stops the loop at the first click it reports. (Windows
// makes the call from another process, through the proxy it registers for the interface;
// wine has no such proxy, so here the call comes from the loop's own apartment.)
class Platform : public os::UiHandler {
 public:
  explicit Platform(os::win::WindowLoop& loop) : loop_(loop) {}
  void on_start() override {
    os::win::NotificationActivationCallback* callback = nullptr;
    created = ::CoCreateInstance(os::win::kToastActivatorClass, nullptr, CLSCTX_LOCAL_SERVER,
                                 os::win::kIidNotificationActivationCallback, reinterpret_cast<void**>(&callback));
    if (SUCCEEDED(created) && callback != nullptr) {
      activated = callback->Activate(L"Lidwarden.App", L"", nullptr, 0);
      callback->Release();
    }
    // The click arrives through the loop, after this returns.
    EXPECT_EQ(clicks, 0);
  }
  void on_model_changed() override {}
  void on_tray_click() override {
    ++clicks;
    loop_.stop();
  }
  HRESULT created = E_FAIL;
  HRESULT activated = E_FAIL;
  int clicks = 0;

 private:
  os::win::WindowLoop& loop_;
};

// A click on one of our notifications reaches the running tray as a click on its icon,
// which opens the menu.
TEST(WinShortcut, AClickOnANotificationReachesTheRunningTray) {
  os::win::WindowLoop loop;
  Platform platform(loop);
  // Should no click arrive, the loop stops anyway.
  test::run_loop_at_most(loop, platform, 30s);
  EXPECT_EQ(platform.created, S_OK);
  EXPECT_EQ(platform.activated, S_OK);
  EXPECT_EQ(platform.clicks, 1);
}

}  // namespace
}  // namespace lw
