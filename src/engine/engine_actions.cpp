// What the tray menu asks of the engine: plain settings go through the commit path, the
// rest to the subsystem they belong to.
#include <algorithm>
#include <type_traits>

#include "common/app_name.h"
#include "common/formats.h"
#include "engine/engine.h"
#include "settings/store.h"

namespace lw {

void Engine::handle(const EngineMessage& message, bool& quit_requested) {
  if (std::holds_alternative<QuitMessage>(message)) {
    quit_requested = true;
    return;
  }
  if (const auto* ui = std::get_if<UiActionMessage>(&message)) {
    handle_action(ui->action);
  } else if (const auto* end = std::get_if<SessionEndMessage>(&message)) {
    handle_session_end(*end);
  } else {
    handle_phone(message);
  }
}

void Engine::handle_action(const UiAction& action) {
  // Plain settings go through the commit path; the rest arrive with their subsystems.
  std::visit(
      [this](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::SetMode>) {
          const auto mode = parse_mode(a.mode);
          if (mode == Mode::kOn) {
            always_awake(std::nullopt);
          } else if (mode) {
            update_config([&](Config& c) { c.mode = *mode; });
          }
        } else if constexpr (std::is_same_v<A, action::AlwaysAwakeFor>) {
          always_awake(a.minutes);
        } else if constexpr (std::is_same_v<A, action::AlwaysAwakeUntil>) {
          const std::int64_t now = os_.clock.unix_seconds();
          const std::int64_t end = next_local_time(now, static_cast<int>(std::min<std::uint32_t>(a.hour, 23)), 0);
          always_awake(static_cast<std::uint32_t>((end - now + 59) / 60));
        } else if constexpr (std::is_same_v<A, action::EndAllHolds>) {
          end_holds(std::nullopt);
        } else if constexpr (std::is_same_v<A, action::PutBackSlowedApps>) {
          if (!(state_.lid_closed && state_.keeping_awake)) put_back_touched();
        } else if constexpr (std::is_same_v<A, action::SleepNow>) {
          sleep_now();
        } else if constexpr (std::is_same_v<A, action::KeepGoingBelowLimit>) {
          state_.battery_floor_latch = false;
          state_.battery_floor_override = true;
          evaluate(os_.clock.unix_seconds());
        } else if constexpr (std::is_same_v<A, action::SetPreset>) {
          if (const auto preset = parse_preset(a.preset)) update_config([&](Config& c) { c.preset = *preset; });
        } else if constexpr (std::is_same_v<A, action::ToggleLowPowerWhileClosed>) {
          update_config([](Config& c) { c.low_power_while_closed = !c.low_power_while_closed; });
        } else if constexpr (std::is_same_v<A, action::SetBatteryFloor>) {
          update_config([&](Config& c) { c.battery_floor = std::min(a.percent, kMaxBatteryFloor); });
        } else if constexpr (std::is_same_v<A, action::SetQuietTime>) {
          update_config([&](Config& c) {
            c.sleep_when_done = a.enabled;
            if (a.enabled) c.quiet_minutes = std::clamp<std::uint32_t>(a.minutes, 1, 240);
          });
        } else if constexpr (std::is_same_v<A, action::ToggleNotifyDone>) {
          update_config([](Config& c) { c.notify_done = !c.notify_done; });
        } else if constexpr (std::is_same_v<A, action::ToggleOnlyOnPower>) {
          update_config([](Config& c) { c.only_on_power = !c.only_on_power; });
        } else if constexpr (std::is_same_v<A, action::ToggleHeatGuard>) {
          update_config([](Config& c) { c.heat_guard = !c.heat_guard; });
        } else if constexpr (std::is_same_v<A, action::ToggleCountClaudeApp>) {
          update_config([](Config& c) { c.count_claude_app = !c.count_claude_app; });
        } else if constexpr (std::is_same_v<A, action::ToggleOpenAtLogin>) {
          update_config([](Config& c) { c.open_at_login = !c.open_at_login; });
        } else if constexpr (std::is_same_v<A, action::ToggleTrackOnly>) {
          update_config([&](Config& c) {
            auto it = std::find(c.track_only.begin(), c.track_only.end(), a.agent_key);
            if (it == c.track_only.end()) {
              c.track_only.push_back(a.agent_key);
            } else {
              c.track_only.erase(it);
            }
          });
        } else if constexpr (std::is_same_v<A, action::ToggleWatchedApp>) {
          toggle_watched_app(a.app);
        } else if constexpr (std::is_same_v<A, action::TurnOffPhoneAlerts>) {
          update_config([](Config& c) { c.ntfy_topic.clear(); });
        } else if constexpr (std::is_same_v<A, action::TurnOnPhoneAlerts> ||
                             std::is_same_v<A, action::OpenPhoneAlertPage>) {
          phone_alert_action(UiAction{a});
        } else if constexpr (std::is_same_v<A, action::SetCheckInInterval>) {
          update_config([&](Config& c) {
            c.check_in_minutes = (a.minutes == 15 || a.minutes == 30 || a.minutes == 60) ? a.minutes : 0;
          });
        } else if constexpr (std::is_same_v<A, action::SetWakeTime>) {
          const std::int64_t at =
              next_local_time(os_.clock.unix_seconds(), static_cast<int>(std::min<std::uint32_t>(a.hour, 23)), 0);
          update_config([at](Config& c) { c.wake_at = static_cast<std::uint64_t>(at); });
        } else if constexpr (std::is_same_v<A, action::ClearWakeTime>) {
          update_config([](Config& c) { c.wake_at.reset(); });
        } else if constexpr (std::is_same_v<A, action::ArmApproveEverything> ||
                             std::is_same_v<A, action::ConfirmApproveEverything>) {
          approve_action(UiAction{a});
        } else if constexpr (std::is_same_v<A, action::PhoneControlOn> || std::is_same_v<A, action::PhoneControlOff> ||
                             std::is_same_v<A, action::PairPhone> || std::is_same_v<A, action::RevokePhone> ||
                             std::is_same_v<A, action::RevokeAllPhones> || std::is_same_v<A, action::ShowPairing>) {
          phone_action(UiAction{a});
        }
      },
      action);
}

void Engine::toggle_watched_app(const std::string& app) {
  const std::string id = app_name_of(app);
  if (id.empty()) return;
  // Offered apps carry the name the menu showed; anything else goes by its app name.
  std::string name = id;
  for (const auto& s : state_.watch_suggestions) {
    if (s.id == id) name = s.name;
  }
  update_config([&](Config& c) {
    auto it = std::find_if(c.watched_apps.begin(), c.watched_apps.end(), [&](const WatchedApp& w) { return w.id == id; });
    if (it != c.watched_apps.end()) {
      c.watched_apps.erase(it);
    } else {
      c.watched_apps.push_back(WatchedApp{id, name});
    }
  });
}

}  // namespace lw
