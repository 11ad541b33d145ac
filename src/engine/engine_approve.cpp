// The engine's side of Approve everything: the menu's choices, the check every fifth
// tick and what the menu shows. The feature itself lives in approve/.
#include <type_traits>

#include "approve/approve.h"
#include "engine/engine.h"

namespace lw {

approve::AutoApprove& Engine::approver() {
  // Engines driven without start-up (tests) settle the places on first use.
  if (!approve_) approve_ = std::make_unique<approve::AutoApprove>(approve::approve_paths(os_.env, state_.data_dir));
  return *approve_;
}

void Engine::approve_action(const UiAction& action) {
  std::optional<Toast> toast;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::ArmApproveEverything>) {
          toast = approver().toggle(os_.clock.monotonic_ms());
        } else if constexpr (std::is_same_v<A, action::ConfirmApproveEverything>) {
          std::optional<approve::ApproveEnd> end;
          if (a.end_condition == "work") end = approve::ApproveEnd::work;
          if (a.end_condition == "time") end = approve::ApproveEnd::time;
          if (a.end_condition == "manual") end = approve::ApproveEnd::manual;
          if (end) toast = approver().confirm(*end, os_.clock.unix_seconds(), os_.clock.monotonic_ms());
        }
      },
      action);
  if (toast) state_.toasts.push_back(std::move(*toast));
  refresh_approve_view();
}

void Engine::check_approve_end(std::int64_t now_unix) {
  if (auto toast = approver().check_end(now_unix, state_.awake_reason.has_value())) {
    state_.toasts.push_back(std::move(*toast));
  }
  refresh_approve_view();
}

void Engine::follow_approve_journal() {
  // A journal deleted or edited by hand shows at the next tick: its time and size are
  // looked at every tick, and it is read only when they changed.
  if (os::file_stamp(approver().paths().journal) != state_.approve_journal_stamp) refresh_approve_view();
}

void Engine::refresh_approve_view() {
  state_.approve_journal_stamp = os::file_stamp(approver().paths().journal);
  state_.approve_on = approver().is_on();
  state_.approve_status = state_.approve_on ? approver().status_line() : std::nullopt;
  state_.approve_confirm_pending = approve::confirm_is_open(approver().confirm_window(), os_.clock.monotonic_ms());
}

}  // namespace lw
