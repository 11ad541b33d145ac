#include "menu/tray_controller.h"

#include <map>

#include "common/text.h"
#include "menu/menu.h"

namespace lw {
namespace {

std::vector<MenuItem> starting_menu() {
  return {MenuItem{MenuItem::Kind::kText, "head", "Starting…", false, {}}};
}

void index_by_id(const std::vector<MenuItem>& items, std::map<std::string, const MenuItem*>& out) {
  for (const MenuItem& item : items) {
    if (item.kind != MenuItem::Kind::kSeparator) out.emplace(item.id, &item);
    index_by_id(item.items, out);
  }
}

void relabel(std::vector<MenuItem>& installed, const std::map<std::string, const MenuItem*>& fresh,
             std::vector<EntryUpdate>& out) {
  for (MenuItem& item : installed) {
    relabel(item.items, fresh, out);
    if (item.kind == MenuItem::Kind::kSeparator) continue;
    const auto found = fresh.find(item.id);
    if (found == fresh.end()) continue;
    const MenuItem& now = *found->second;
    const bool is_check = item.kind == MenuItem::Kind::kCheck;
    const bool check_changed = is_check && now.kind == MenuItem::Kind::kCheck && item.checked != now.checked;
    if (item.label == now.label && !check_changed) continue;
    item.label = now.label;
    if (check_changed) item.checked = now.checked;
    out.push_back(EntryUpdate{item.id, item.label, item.checked});
  }
}

}  // namespace

std::string cut_to_utf16_units(std::string_view text, std::size_t units) {
  std::u32string kept;
  std::size_t used = 0;
  for (char32_t c : utf8_decode(text)) {
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    if (used + width > units) break;
    used += width;
    kept.push_back(c);
  }
  return utf8_encode(kept);
}

std::string tooltip_text(const MenuModel& model) {
  return cut_to_utf16_units("Lidwarden · " + model.headline_title + " · " + model.headline_detail, kTooltipUnits);
}

TrayController::TrayController() : installed_(starting_menu()), installed_signature_(menu_signature(installed_)) {}

TrayCommands TrayController::start() {
  icon_state_ = 0;
  tooltip_ = "Lidwarden";
  TrayCommands out;
  out.install_menu = installed_;
  out.set_icon = icon_state_;
  out.set_tooltip = tooltip_;
  return out;
}

TrayCommands TrayController::model_changed(MenuModel model, TrayTime now) {
  latest_ = std::move(model);
  return apply(now);
}

TrayCommands TrayController::wake(TrayTime now) {
  if (!rebuild_pending_ || !latest_) return {};
  return apply(now);
}

void TrayController::icon_clicked(std::int64_t monotonic_ms) { last_click_ms_ = monotonic_ms; }

void TrayController::forget_icon_and_tooltip() {
  icon_state_.reset();
  tooltip_.reset();
}

std::vector<EntryUpdate> TrayController::update_in_place(const std::vector<MenuItem>& tree) {
  std::map<std::string, const MenuItem*> fresh;
  index_by_id(tree, fresh);
  std::vector<EntryUpdate> updates;
  relabel(installed_, fresh, updates);
  return updates;
}

TrayCommands TrayController::apply(TrayTime now) {
  const MenuModel& model = *latest_;
  TrayCommands out;
  std::vector<MenuItem> tree = build_menu(model, now.unix_seconds);
  std::string signature = menu_signature(tree);
  // A menu the person may have open keeps its shape; its texts may still change.
  const bool menu_may_be_open = last_click_ms_ && now.monotonic_ms - *last_click_ms_ < kMenuSettleMs;
  if (signature == installed_signature_) {
    out.update_entries = update_in_place(tree);
    rebuild_pending_ = false;
  } else if (menu_may_be_open) {
    out.update_entries = update_in_place(tree);
    rebuild_pending_ = true;
    out.wake_at_ms = *last_click_ms_ + kMenuSettleMs;
  } else {
    installed_ = std::move(tree);
    installed_signature_ = std::move(signature);
    out.install_menu = installed_;
    rebuild_pending_ = false;
  }
  if (icon_state_ != model.icon_state) {
    icon_state_ = model.icon_state;
    out.set_icon = model.icon_state;
  }
  std::string tooltip = tooltip_text(model);
  if (tooltip_ != tooltip) {
    tooltip_ = tooltip;
    out.set_tooltip = std::move(tooltip);
  }
  return out;
}

}  // namespace lw
