#include "menu/click.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace lw {
namespace {

// One line per click result: the action's name and its payload.
std::string describe(const UiAction& ui) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        using namespace action;
        if constexpr (std::is_same_v<A, SetMode>) return "SetMode " + a.mode;
        else if constexpr (std::is_same_v<A, AlwaysAwakeFor>) return "AlwaysAwakeFor " + std::to_string(a.minutes);
        else if constexpr (std::is_same_v<A, AlwaysAwakeUntil>) return "AlwaysAwakeUntil " + std::to_string(a.hour);
        else if constexpr (std::is_same_v<A, SetPreset>) return "SetPreset " + a.preset;
        else if constexpr (std::is_same_v<A, SetBatteryFloor>) return "SetBatteryFloor " + std::to_string(a.percent);
        else if constexpr (std::is_same_v<A, SetQuietTime>)
          return a.enabled ? "SetQuietTime " + std::to_string(a.minutes) : "SetQuietTime off";
        else if constexpr (std::is_same_v<A, ToggleTrackOnly>) return "ToggleTrackOnly " + a.agent_key;
        else if constexpr (std::is_same_v<A, ToggleWatchedApp>) return "ToggleWatchedApp " + a.app;
        else if constexpr (std::is_same_v<A, RevokePhone>) return "RevokePhone " + a.phone_id;
        else if constexpr (std::is_same_v<A, ShowPairing>) return "ShowPairing " + a.phone_id;
        else if constexpr (std::is_same_v<A, ArmApproveEverything>) return "ArmApproveEverything" + a.end_condition;
        else if constexpr (std::is_same_v<A, ConfirmApproveEverything>)
          return "ConfirmApproveEverything " + a.end_condition;
        else if constexpr (std::is_same_v<A, SetCheckInInterval>)
          return "SetCheckInInterval " + std::to_string(a.minutes);
        else if constexpr (std::is_same_v<A, SetWakeTime>) return "SetWakeTime " + std::to_string(a.hour);
        else if constexpr (std::is_same_v<A, ToggleLowPowerWhileClosed>) return "ToggleLowPowerWhileClosed";
        else if constexpr (std::is_same_v<A, KeepGoingBelowLimit>) return "KeepGoingBelowLimit";
        else if constexpr (std::is_same_v<A, ToggleNotifyDone>) return "ToggleNotifyDone";
        else if constexpr (std::is_same_v<A, ToggleOnlyOnPower>) return "ToggleOnlyOnPower";
        else if constexpr (std::is_same_v<A, ToggleHeatGuard>) return "ToggleHeatGuard";
        else if constexpr (std::is_same_v<A, ToggleCountClaudeApp>) return "ToggleCountClaudeApp";
        else if constexpr (std::is_same_v<A, ToggleOpenAtLogin>) return "ToggleOpenAtLogin";
        else if constexpr (std::is_same_v<A, EndAllHolds>) return "EndAllHolds";
        else if constexpr (std::is_same_v<A, TurnOnPhoneAlerts>) return "TurnOnPhoneAlerts";
        else if constexpr (std::is_same_v<A, TurnOffPhoneAlerts>) return "TurnOffPhoneAlerts";
        else if constexpr (std::is_same_v<A, OpenPhoneAlertPage>) return "OpenPhoneAlertPage";
        else if constexpr (std::is_same_v<A, SleepNow>) return "SleepNow";
        else if constexpr (std::is_same_v<A, PutBackSlowedApps>) return "PutBackSlowedApps";
        else if constexpr (std::is_same_v<A, PhoneControlOn>) return "PhoneControlOn";
        else if constexpr (std::is_same_v<A, PhoneControlOff>) return "PhoneControlOff";
        else if constexpr (std::is_same_v<A, PairPhone>) return "PairPhone";
        else if constexpr (std::is_same_v<A, RevokeAllPhones>) return "RevokeAllPhones";
        else if constexpr (std::is_same_v<A, ClearWakeTime>) return "ClearWakeTime";
        else static_assert(sizeof(A) == 0, "describe every action");
      },
      ui);
}

std::string describe(const std::optional<MenuClick>& click) {
  if (!click) return "";
  if (const auto* ui = std::get_if<UiAction>(&*click)) return describe(*ui);
  if (std::holds_alternative<QuitMessage>(*click)) return "Quit";
  if (std::holds_alternative<OpenSettingsFile>(*click)) return "OpenSettingsFile";
  return "OpenDataFolder";
}

TEST(MenuClick, ParsesEveryPrefixAndRefusesTheRest) {
  const std::string app64(64, 'w');
  const struct {
    std::string id;
    std::string result;  // empty: nothing is sent
  } cases[] = {
      {"mode:auto", "SetMode auto"},
      {"mode:on", "SetMode always"},
      {"mode:off#3", "SetMode off"},
      {"mode:always-on", "SetMode always"},
      {"mode:When Busy", "SetMode auto"},
      {"mode:", ""},
      {"mode:sideways", ""},
      {"for:60", "AlwaysAwakeFor 60"},
      {"for:+180", "AlwaysAwakeFor 180"},
      {"for:007", "AlwaysAwakeFor 7"},
      {"for:18446744073709551615", "AlwaysAwakeFor 4294967295"},  // fits 64 bits; the engine caps it anyway
      {"for:18446744073709551616", ""},
      {"for:-5", ""},
      {"for:+", ""},
      {"for:", ""},
      {"for:1e3", ""},
      {"for: 60", ""},
      {"until:7", "AlwaysAwakeUntil 7"},
      {"until:23", "AlwaysAwakeUntil 23"},
      {"until:24", ""},
      {"floor:50", "SetBatteryFloor 50"},
      {"floor:95", "SetBatteryFloor 80"},
      {"floor:4294967295", "SetBatteryFloor 80"},
      {"floor:4294967296", ""},
      {"quiet:never", "SetQuietTime off"},
      {"quiet:0", "SetQuietTime 1"},
      {"quiet:7", "SetQuietTime 7"},
      {"quiet:241", "SetQuietTime 240"},
      {"quiet:soon", ""},
      {"heat", "ToggleHeatGuard"},
      {"heat:whatever", "ToggleHeatGuard"},
      {"ntfy:open", "OpenPhoneAlertPage"},
      {"ntfy:off", "TurnOffPhoneAlerts"},
      {"ntfy:on", "TurnOnPhoneAlerts"},
      {"ntfy:", ""},
      {"quit", "Quit"},
      {"login", "ToggleOpenAtLogin"},
      {"track:codex", "ToggleTrackOnly codex"},
      {"track:a:b", "ToggleTrackOnly a:b"},
      {"track:", ""},
      {"watch:" + app64, "ToggleWatchedApp " + app64},
      {"watch:" + app64 + "w", ""},
      {"watch:", ""},
      {"retry", "PutBackSlowedApps"},
      {"phone:on", "PhoneControlOn"},
      {"phone:off", "PhoneControlOff"},
      {"phone:pair#2", "PairPhone"},
      {"phone:revokeall", "RevokeAllPhones"},
      {"phone:revoke:0123456789abcdef", "RevokePhone 0123456789abcdef"},
      {"phone:revoke:0123456789abcdef0", ""},
      {"phone:show:0123abcd", "ShowPairing 0123abcd"},
      {"phone:show:0123456789abcdef0", ""},
      {"phone:status", ""},
      {"preset:longest", "SetPreset longest"},
      {"preset:Full Speed", "SetPreset speed"},
      {"preset:fastest", ""},
      {"notify", "ToggleNotifyDone"},
      {"onlyac", "ToggleOnlyOnPower"},
      {"wakeat:off", "ClearWakeTime"},
      {"wakeat:7", "SetWakeTime 7"},
      {"wakeat:24", ""},
      {"wakeat:info", ""},
      {"release", "EndAllHolds"},
      {"approve:toggle", "ArmApproveEverything"},
      {"approve:confirm:work", "ConfirmApproveEverything work"},
      {"approve:confirm:time", "ConfirmApproveEverything time"},
      {"approve:confirm:manual", "ConfirmApproveEverything manual"},
      {"approve:confirm:later", ""},
      {"approve:help", ""},
      {"checkin:0", "SetCheckInInterval 0"},
      {"checkin:+60", "SetCheckInInterval 60"},
      {"checkin:20", ""},
      {"lowpower", "ToggleLowPowerWhileClosed"},
      {"override", "KeepGoingBelowLimit"},
      {"sleepnow", "SleepNow"},
      {"claudeapp", "ToggleCountClaudeApp"},
      {"editconfig", "OpenSettingsFile"},
      {"editconfig#2", "OpenSettingsFile"},
      {"openfolder", "OpenDataFolder"},
      {"head", ""},
      {"agent:codex", ""},
      {"hold:h1", ""},
      {"phonerow:p1", ""},
      {"recent:0", ""},
      {"#quit", ""},
      {"Quit", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(describe(parse_click(c.id)), c.result);
  }
}

}  // namespace
}  // namespace lw
