// What the UI thread asks of the engine. One struct per menu action; the menu maps its
// entries onto these and the engine carries them out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "common/channel.h"
#include "remote/phone_messages.h"

namespace lw {

namespace action {
struct SetMode { std::string mode; };                 // "off", "auto" or "always"
struct AlwaysAwakeFor { std::uint32_t minutes = 0; };
struct AlwaysAwakeUntil { std::uint32_t hour = 0; };  // next local hh:00 > 60 s away
struct SetPreset { std::string preset; };
struct ToggleLowPowerWhileClosed {};
struct SetBatteryFloor { std::uint32_t percent = 0; };
struct KeepGoingBelowLimit {};
struct SetQuietTime { bool enabled = false; std::uint32_t minutes = 0; };
struct ToggleNotifyDone {};
struct ToggleOnlyOnPower {};
struct ToggleHeatGuard {};
struct ToggleCountClaudeApp {};
struct ToggleOpenAtLogin {};
struct ToggleTrackOnly { std::string agent_key; };
struct EndAllHolds {};
struct TurnOnPhoneAlerts {};
struct TurnOffPhoneAlerts {};
struct OpenPhoneAlertPage {};
struct ToggleWatchedApp { std::string app; };
struct SleepNow {};
struct PutBackSlowedApps {};
struct PhoneControlOn {};
struct PhoneControlOff {};
struct PairPhone {};
struct RevokePhone { std::string phone_id; };
struct ShowPairing { std::string phone_id; };
struct RevokeAllPhones {};
struct ArmApproveEverything { std::string end_condition; };
struct ConfirmApproveEverything { std::string end_condition; };
struct SetCheckInInterval { std::uint32_t minutes = 0; };
struct SetWakeTime { std::uint32_t hour = 0; };
struct ClearWakeTime {};
}  // namespace action

using UiAction = std::variant<
    action::SetMode, action::AlwaysAwakeFor, action::AlwaysAwakeUntil, action::SetPreset,
    action::ToggleLowPowerWhileClosed, action::SetBatteryFloor, action::KeepGoingBelowLimit,
    action::SetQuietTime, action::ToggleNotifyDone, action::ToggleOnlyOnPower,
    action::ToggleHeatGuard, action::ToggleCountClaudeApp, action::ToggleOpenAtLogin,
    action::ToggleTrackOnly, action::EndAllHolds, action::TurnOnPhoneAlerts,
    action::TurnOffPhoneAlerts, action::OpenPhoneAlertPage, action::ToggleWatchedApp,
    action::SleepNow, action::PutBackSlowedApps, action::PhoneControlOn, action::PhoneControlOff,
    action::PairPhone, action::RevokePhone, action::RevokeAllPhones, action::ShowPairing,
    action::ArmApproveEverything, action::ConfirmApproveEverything,
    action::SetCheckInInterval, action::SetWakeTime, action::ClearWakeTime>;

struct QuitMessage {};
struct UiActionMessage { UiAction action; };
// A request file arrived: the pass that wakes serves it.
struct RequestsArrived {};

// From the phone control thread (remote/phone_messages.h).
using remote::PhoneRequest;
using remote::PhoneSeen;
using remote::PhoneStatus;

// From the power window's thread (engine/session_end.h): the session is about to end
// (`ending`), or goes on after all. `done` opens once the engine has acted on it.
struct SessionEndMessage {
  bool ending = false;
  std::shared_ptr<Latch> done;
};

// Everything other threads send to the engine.
using EngineMessage = std::variant<QuitMessage, UiActionMessage, RequestsArrived, PhoneRequest, PhoneStatus,
                                   PhoneSeen, SessionEndMessage>;

}  // namespace lw
