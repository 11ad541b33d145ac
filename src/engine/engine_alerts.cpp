// The engine's side of phone alerts: the menu's two choices that need more than a settings
// change, and the copy of each shown batch of notifications to the phone.
#include <string>
#include <variant>

#include "engine/engine.h"
#include "remote/phone_alerts.h"

namespace lw {
namespace {

// The public service, unless a test points the engine at its own relay.
std::string alert_service(os::Environment& env) {
  if (auto service = env.get(remote::kAlertServiceVariable); service && !service->empty()) return *service;
  return std::string(remote::kAlertService);
}

}  // namespace

void Engine::phone_alert_action(const UiAction& action) {
  const bool turn_on = std::holds_alternative<action::TurnOnPhoneAlerts>(action);
  // A second click on a menu that still offered "on" keeps the topic the phone may have
  // subscribed to already.
  if (turn_on && !remote::usable_ntfy_topic(state_.config.ntfy_topic)) {
    const auto topic = remote::make_alert_topic();
    if (!topic) return;  // no random numbers from the system: alerts stay off
    update_config([&](Config& c) { c.ntfy_topic = *topic; });
  }
  const std::string& topic = state_.config.ntfy_topic;
  if (!remote::usable_ntfy_topic(topic)) return;
  // The shell opens a web address in the default browser.
  (void)os_.processes.start_program("explorer.exe", {remote::alert_page(alert_service(os_.env), topic)});
}

void Engine::copy_to_phone_alerts() {
  const std::string& topic = state_.config.ntfy_topic;
  if (state_.toasts.empty() || !remote::usable_ntfy_topic(topic)) return;
  alert_batches_.send(state_.toasts, topic, alert_service(os_.env));
}

}  // namespace lw
