#include "approve/approve.h"

namespace lw::approve {
namespace {

constexpr std::int64_t kConfirmMs = 30'000;

bool within(const ConfirmWindow& window, std::int64_t now_ms) {
  if (!window.opened_ms) return false;
  const std::int64_t elapsed = now_ms - *window.opened_ms;
  return elapsed >= 0 && elapsed < kConfirmMs;
}

}  // namespace

void open_confirm(ConfirmWindow& window, std::int64_t now_ms) { window.opened_ms = now_ms; }

bool confirm_is_open(ConfirmWindow& window, std::int64_t now_ms) {
  if (within(window, now_ms)) return true;
  window.opened_ms.reset();
  return false;
}

bool take_confirm(ConfirmWindow& window, std::int64_t now_ms) {
  const bool open = within(window, now_ms);
  window.opened_ms.reset();
  return open;
}

}  // namespace lw::approve
