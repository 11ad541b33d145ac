#include "menu/click.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "settings/config.h"

namespace lw {
namespace {

// Decimal digits with an optional leading "+", no "-", no more than `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (auto n = parse_number(text, kU32)) return static_cast<std::uint32_t>(*n);
  return std::nullopt;
}

std::optional<std::uint32_t> parse_hour(std::string_view text) {
  if (auto n = parse_u32(text); n && *n < 24) return n;
  return std::nullopt;
}

std::optional<MenuClick> phone_click(std::string_view arg) {
  if (arg == "on") return UiAction{action::PhoneControlOn{}};
  if (arg == "off") return UiAction{action::PhoneControlOff{}};
  if (arg == "pair") return UiAction{action::PairPhone{}};
  if (arg == "revokeall") return UiAction{action::RevokeAllPhones{}};
  constexpr std::string_view kRevoke = "revoke:";
  // The whole argument is 7 to 23 bytes: "revoke:" and an id of up to 16.
  if (arg.starts_with(kRevoke) && arg.size() <= 23) {
    return UiAction{action::RevokePhone{std::string(arg.substr(kRevoke.size()))}};
  }
  constexpr std::string_view kShow = "show:";
  if (arg.starts_with(kShow) && arg.size() <= kShow.size() + 16) {
    return UiAction{action::ShowPairing{std::string(arg.substr(kShow.size()))}};
  }
  return std::nullopt;
}

std::optional<MenuClick> parse_parts(std::string_view prefix, std::string_view arg) {
  using namespace action;
  if (prefix == "for") {
    // The engine caps Always at 7 days, so a larger count only needs to stay large.
    if (auto n = parse_number(arg, kU64)) {
      return UiAction{AlwaysAwakeFor{static_cast<std::uint32_t>(std::min(*n, kU32))}};
    }
  } else if (prefix == "mode") {
    if (auto mode = parse_mode(arg)) return UiAction{SetMode{command_name(*mode)}};
  } else if (prefix == "heat") {
    return UiAction{ToggleHeatGuard{}};
  } else if (prefix == "ntfy") {
    if (arg == "open") return UiAction{OpenPhoneAlertPage{}};
    if (arg == "off") return UiAction{TurnOffPhoneAlerts{}};
    if (arg == "on") return UiAction{TurnOnPhoneAlerts{}};
  } else if (prefix == "quit") {
    return QuitMessage{};
  } else if (prefix == "until") {
    if (auto hour = parse_hour(arg)) return UiAction{AlwaysAwakeUntil{*hour}};
  } else if (prefix == "floor") {
    if (auto n = parse_u32(arg)) return UiAction{SetBatteryFloor{std::min(*n, kMaxBatteryFloor)}};
  } else if (prefix == "quiet") {
    if (arg == "never") return UiAction{SetQuietTime{false, 0}};
    if (auto n = parse_u32(arg)) return UiAction{SetQuietTime{true, std::clamp<std::uint32_t>(*n, 1, 240)}};
  } else if (prefix == "login") {
    return UiAction{ToggleOpenAtLogin{}};
  } else if (prefix == "track") {
    if (!arg.empty()) return UiAction{ToggleTrackOnly{std::string(arg)}};
  } else if (prefix == "watch") {
    if (!arg.empty() && arg.size() <= 64) return UiAction{ToggleWatchedApp{std::string(arg)}};
  } else if (prefix == "retry") {
    return UiAction{PutBackSlowedApps{}};
  } else if (prefix == "phone") {
    return phone_click(arg);
  } else if (prefix == "preset") {
    if (auto preset = parse_preset(arg)) return UiAction{SetPreset{file_word(*preset)}};
  } else if (prefix == "notify") {
    return UiAction{ToggleNotifyDone{}};
  } else if (prefix == "onlyac") {
    return UiAction{ToggleOnlyOnPower{}};
  } else if (prefix == "wakeat") {
    if (arg == "off") return UiAction{ClearWakeTime{}};
    if (auto hour = parse_hour(arg)) return UiAction{SetWakeTime{*hour}};
  } else if (prefix == "release") {
    return UiAction{EndAllHolds{}};
  } else if (prefix == "approve") {
    if (arg == "toggle") return UiAction{ArmApproveEverything{}};
    if (arg == "confirm:work") return UiAction{ConfirmApproveEverything{"work"}};
    if (arg == "confirm:time") return UiAction{ConfirmApproveEverything{"time"}};
    if (arg == "confirm:manual") return UiAction{ConfirmApproveEverything{"manual"}};
  } else if (prefix == "checkin") {
    if (auto n = parse_u32(arg); n && (*n == 0 || *n == 15 || *n == 30 || *n == 60)) {
      return UiAction{SetCheckInInterval{*n}};
    }
  } else if (prefix == "lowpower") {
    return UiAction{ToggleLowPowerWhileClosed{}};
  } else if (prefix == "override") {
    return UiAction{KeepGoingBelowLimit{}};
  } else if (prefix == "sleepnow") {
    return UiAction{SleepNow{}};
  } else if (prefix == "claudeapp") {
    return UiAction{ToggleCountClaudeApp{}};
  } else if (prefix == "editconfig") {
    return OpenSettingsFile{};
  } else if (prefix == "openfolder") {
    return OpenDataFolder{};
  }
  return std::nullopt;
}

}  // namespace

std::optional<MenuClick> parse_click(std::string_view id) {
  id = id.substr(0, id.find('#'));
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return parse_parts(id, {});
  return parse_parts(id.substr(0, colon), id.substr(colon + 1));
}

}  // namespace lw
