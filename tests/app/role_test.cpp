#include "app/role.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

TEST(Role, TheFirstArgumentAloneDecides) {
  const struct { std::vector<std::string_view> args; Role role; } cases[] = {
      {{}, Role::kTray},
      {{"watchdog"}, Role::kWatchdog},
      {{"watchdog", "extra"}, Role::kWatchdog},
      {{"--help"}, Role::kHelp},
      {{"-h"}, Role::kHelp},
      {{"--help", "watchdog"}, Role::kHelp},
      {{"--version"}, Role::kVersion},
      // How COM starts the program for a click on one of its notifications.
      {{"-Embedding"}, Role::kTray},
      {{"/Embedding"}, Role::kTray},
      {{"-embedding"}, Role::kRefused},
      // Near misses are typos, refused rather than starting the tray application.
      {{"WATCHDOG"}, Role::kRefused},
      {{"watchdogs"}, Role::kRefused},
      {{"watchdog "}, Role::kRefused},
      {{"--foo", "watchdog"}, Role::kRefused},
      {{""}, Role::kRefused},
      {{"help"}, Role::kRefused},
      {{"-help"}, Role::kRefused},
      {{"--Help"}, Role::kRefused},
      {{"-v"}, Role::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : "\"" + std::string(c.args.front()) + "\"");
    EXPECT_EQ(choose_role(c.args), c.role);
  }
}

}  // namespace
}  // namespace lw
