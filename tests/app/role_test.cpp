#include "app/role.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

TEST(Role, OnlyTheExactFirstWordSelectsTheWatchdog) {
  const struct { std::vector<std::string_view> args; Role role; } cases[] = {
      {{}, Role::kTray},
      {{"watchdog"}, Role::kWatchdog},
      {{"watchdog", "extra"}, Role::kWatchdog},
      {{"WATCHDOG"}, Role::kTray},
      {{"watchdogs"}, Role::kTray},
      {{"watchdog "}, Role::kTray},
      {{"--foo", "watchdog"}, Role::kTray},
      {{""}, Role::kTray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : std::string(c.args.front()));
    EXPECT_EQ(choose_role(c.args), c.role);
  }
}

}  // namespace
}  // namespace lw
