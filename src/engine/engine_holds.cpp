// The engine's holds and the two ways past them: Always for a while, and Sleep Now. Each
// change is saved to runtime.json or config.json, logged, and followed by the decision.
#include <algorithm>

#include <fmt/format.h>

#include "common/formats.h"
#include "engine/engine.h"
#include "power/sleep.h"
#include "settings/store.h"

namespace lw {

std::size_t Engine::remove_holds(const std::function<bool(const Hold&)>& match, const char* why) {
  const std::size_t before = state_.holds.size();
  std::erase_if(state_.holds, [&](const Hold& h) {
    if (!match(h)) return false;
    if (why != nullptr) log_.note(fmt::format("The hold {} ended ({})", h.id, why));
    return true;
  });
  return before - state_.holds.size();
}

std::variant<Hold, std::string> Engine::add_hold(const std::string& reason, std::optional<double> minutes,
                                                 std::optional<std::uint32_t> pid) {
  const std::int64_t now = os_.clock.unix_seconds();
  auto made = make_hold(reason, minutes, pid, now < 0 ? 0 : static_cast<std::uint64_t>(now), state_.holds,
                        os_.processes);
  if (auto* hold = std::get_if<Hold>(&made)) {
    log_.note(fmt::format("Added the hold {}: {}{}{}", hold->id, hold->reason,
                          hold->until ? ", until " + clock_time_text(static_cast<std::int64_t>(*hold->until)) : "",
                          hold->pid ? fmt::format(", while process {} runs", *hold->pid) : ""));
    state_.holds.push_back(*hold);
    saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
    evaluate(now);
  }
  return made;
}

std::size_t Engine::end_holds(const std::optional<std::string>& id) {
  const std::size_t n = remove_holds([&](const Hold& h) { return !id || h.id == *id; }, "released");
  saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
  evaluate(os_.clock.unix_seconds());
  return n;
}

std::size_t Engine::end_holds_of_process(std::uint32_t pid) {
  const std::size_t n = remove_holds([&](const Hold& h) { return h.pid == pid; }, "released");
  saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
  evaluate(os_.clock.unix_seconds());
  return n;
}

std::size_t Engine::end_hold_of_process(const std::string& id, std::uint32_t pid) {
  const std::size_t n = remove_holds([&](const Hold& h) { return h.id == id && h.pid == pid; }, "released");
  saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
  evaluate(os_.clock.unix_seconds());
  return n;
}

void Engine::always_awake(std::optional<std::uint32_t> minutes) {
  const std::int64_t now = os_.clock.unix_seconds();
  take_config_edit();
  Config& config = state_.config;
  if (config.mode != Mode::kOn) config.mode_before_always = config.mode;
  config.mode = Mode::kOn;
  if (minutes) {
    const std::uint64_t seconds = *minutes == 0 ? 60 : std::uint64_t{std::min<std::uint32_t>(*minutes, 10080)} * 60;
    config.always_until = static_cast<std::uint64_t>(now < 0 ? 0 : now) + seconds;
  } else {
    config.always_until.reset();
  }
  log_.note(config.always_until ? "Mode: always, until " + clock_time_text(static_cast<std::int64_t>(*config.always_until))
                                : std::string("Mode: always, until turned off"));
  saved(kConfigFile, write_config(state_.data_dir, config, state_.config_stamp));
  evaluate(now);
}

void Engine::sleep_now() {
  log_.note("Sleep now: every hold ends");
  remove_holds([](const Hold&) { return true; }, "sleep now");
  saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
  if (state_.config.mode == Mode::kOn) {
    const Mode back = state_.config.mode_before_always.value_or(Mode::kAuto);
    update_config([&](Config& c) { c.mode = back; });
  }
  state_.snoozed = true;
  evaluate(os_.clock.unix_seconds());
  // With the lid shut, stopping asked for sleep already; with it open, ask now.
  if (!state_.lid_closed && !state_.keeping_awake) lw::sleep_now(os_.power, state_.power, &log_);
}

}  // namespace lw
