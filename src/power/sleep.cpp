#include "power/sleep.h"

#include "power/guid.h"

namespace lw {

namespace {
constexpr std::uint32_t kLidHibernate = 2;
}

void sleep_now(os::Power& power, const PowerControl& control, EventLog* log) {
  if (control.modern_standby) {
    const bool off = power.display_off();
    note(log, off ? "Turned the display off, so the laptop sleeps (Modern Standby)"
                  : "Couldn't turn the display off to let the laptop sleep");
    return;
  }
  // Sleep the way closing the lid would on the current power source.
  const auto status = power.power_status();
  const bool ac = status && status->ac_line_status == 1;
  std::optional<std::uint32_t> lid_action;
  if (const auto scheme = power.active_scheme()) {
    lid_action = power.read_value(*scheme, guids::kSubgroupButtons, guids::kLidAction, ac);
  }
  const bool hibernate = lid_action == kLidHibernate;
  if (power.suspend(hibernate)) {
    note(log, hibernate ? "Asked the laptop to hibernate" : "Asked the laptop to sleep");
  } else {
    note(log, hibernate ? "The system refused to hibernate; turned the display off instead"
                        : "The system refused to sleep; turned the display off instead");
    (void)power.display_off();
  }
}

}  // namespace lw
