#include "power/sleep.h"

#include "power/guid.h"

namespace lw {

namespace {
constexpr std::uint32_t kLidHibernate = 2;
}

void sleep_now(os::Power& power, const PowerControl& control) {
  if (control.modern_standby) {
    (void)power.display_off();
    return;
  }
  // Sleep the way closing the lid would on the current power source.
  const auto status = power.power_status();
  const bool ac = status && status->ac_line_status == 1;
  std::optional<std::uint32_t> lid_action;
  if (const auto scheme = power.active_scheme()) {
    lid_action = power.read_value(*scheme, guids::kSubgroupButtons, guids::kLidAction, ac);
  }
  if (!power.suspend(lid_action == kLidHibernate)) (void)power.display_off();
}

}  // namespace lw
