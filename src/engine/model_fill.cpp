#include "engine/model_fill.h"

#include "engine/battery.h"
#include "engine/decision.h"

namespace lw {

MenuModel make_menu_model(const EngineState& state, std::int64_t now) {
  (void)now;
  MenuModel model;
  model.awake = state.keeping_awake;
  model.snoozed = state.snoozed;
  model.wake_count = state.wake_count;
  if (state.lid_action_warning) {
    model.warning = state.lid_action_warning;
  } else if (state.watchdog_warning) {
    model.warning = state.watchdog_warning;
  } else if (state.battery_warning) {
    model.warning = state.battery_warning;
  }
  if (state.keeping_awake) {
    model.icon_state = 1;
  } else if ((state.blocked_by || state.setup_error) && state.config.mode != Mode::kOff) {
    model.icon_state = 2;
  } else {
    model.icon_state = 0;
  }
  const Headline line = headline(HeadlineFacts{state.has_lid, state.lid_closed, state.keeping_awake, state.snoozed,
                                               state.config.mode, state.setup_error, state.blocked_by,
                                               state.awake_reason});
  model.headline_title = line.title;
  model.headline_detail = line.detail;
  model.mode_description = mode_description(state.config);
  model.battery_line =
      battery_line(state.battery, state.has_lid,
                   closed_lid_hours(state.battery, state.config.battery_floor,
                                    closed_lid_watts(state.learned, state.battery, state.lid_closed,
                                                     state.keeping_awake)));
  return model;
}

}  // namespace lw
