// What the engine tells lidwarden.log beyond the steps that change settings and apps
// themselves: the warnings and refusals the person is shown, each once when it appears
// and once when it goes, and the settings changed through the commit path.
#include <fmt/format.h>

#include "common/text.h"
#include "engine/engine.h"
#include "settings/config_edit.h"

namespace lw {

void Engine::log_warnings() {
  // Looked at after every decision: pointers, so that a pass with nothing new copies nothing.
  const std::optional<std::string> saving = state_.save_failures.warning();
  const struct {
    const char* label;
    const std::optional<std::string>* text;
  } shown[] = {
      {"Couldn't keep the laptop awake", &state_.setup_error},
      {"Not keeping the laptop awake", &state_.blocked_by},
      {"Warning", &state_.lid_action_warning},
      {"Warning", &state_.put_back_warning},
      {"Warning", &saving},
      {"Warning", &state_.reserve_warning},
      {"Warning", &state_.kept_records_warning},
      {"Warning", &state_.watchdog_warning},
      {"Warning", &state_.battery_warning},
  };
  if (logged_warnings_.size() != std::size(shown)) logged_warnings_.resize(std::size(shown));
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    std::optional<std::string>& logged = logged_warnings_[i];
    const std::optional<std::string>& now = *shown[i].text;
    if (now == logged) continue;
    if (now) {
      log_.note(fmt::format("{}: {}", shown[i].label, *now));
    } else {
      log_.note(fmt::format("No longer shown: {}", *logged));
    }
    logged = now;
  }
}

void Engine::log_settings_change(const Config& before, std::string_view how) {
  const std::vector<std::string> changes = setting_changes(before, state_.config);
  if (!changes.empty()) log_.note(fmt::format("Settings changed {}: {}", how, join(changes, "; ")));
}

}  // namespace lw
