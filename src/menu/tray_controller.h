// The decisions of the UI event loop, without the toolkit: which menu tree to show, when a
// structural change may replace the open menu, and when the icon and tooltip change.
//
// A tray shell (the Windows notification-area icon, the simulated laptop's machine file)
// owns one TrayController on the UI thread and feeds it the loop's events:
//
//   at start-up          apply(controller.start())
//   ModelChanged         if (auto m = cell.take()) apply(controller.model_changed(*m, now))
//   click on the icon    controller.icon_clicked(now.monotonic_ms)   (any button; also what opens the menu)
//   the wake-up it asked for
//                        apply(controller.wake(now))
//   click on an entry    parse_click(id) (menu/click.h): send UiAction / QuitMessage to the
//                        engine, or open the settings file / data folder itself
//
// and carries out each TrayCommands in field order (see there). Every call is cheap and
// never blocks; the controller never touches the engine or the model cell itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/menu_item.h"
#include "engine/model.h"

namespace lw {

// The clocks the loop reads: Unix seconds date the labels, the monotonic clock (an
// arbitrary origin, milliseconds) times the wait after a click on the icon.
struct TrayTime {
  std::int64_t unix_seconds = 0;
  std::int64_t monotonic_ms = 0;
};

// A native entry to change where it stands (matched by id): its label and, for a check
// item, its check mark.
struct EntryUpdate {
  std::string id;
  std::string label;
  bool checked = false;  // meaningful for check items only
  bool operator==(const EntryUpdate&) const = default;
};

// What the shell must do, in this order. Empty fields mean "leave it as it is".
struct TrayCommands {
  // Build a new native menu from this tree and put it on the icon in place of the old one.
  std::optional<std::vector<MenuItem>> install_menu;
  // Change these entries of the installed menu in place (never together with install_menu).
  std::vector<EntryUpdate> update_entries;
  // Draw the picture for this icon state (0, 1 or 2) and set it.
  std::optional<int> set_icon;
  // Set the tooltip to this text; already cut to kTooltipUnits UTF-16 code units.
  std::optional<std::string> set_tooltip;
  // Call wake() once the monotonic clock reaches this value; replaces any earlier request.
  std::optional<std::int64_t> wake_at_ms;
};

// The tooltip limit of the notification area, in UTF-16 code units. A shell whose buffer
// also holds the terminator (Windows' 128-unit szTip) cuts once more with
// cut_to_utf16_units(text, 127).
inline constexpr std::size_t kTooltipUnits = 128;
// How long after a click on the icon the menu keeps its shape.
inline constexpr std::int64_t kMenuSettleMs = 20'000;

// At most `units` UTF-16 code units of `text`, never half a surrogate pair. Invalid UTF-8
// comes out as U+FFFD.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

// "Lidwarden · {title} · {detail}", cut to kTooltipUnits.
std::string tooltip_text(const MenuModel& model);

class TrayController {
 public:
  TrayController();

  // The icon as it first appears: state 0, tooltip "Lidwarden", a menu with the single
  // row "Starting…".
  TrayCommands start();

  // A new snapshot. The same shape as the installed menu is updated in place; a new shape
  // replaces the menu, unless the icon was clicked under 20 seconds ago: then only the
  // entries that still exist are updated and a wake-up 20 seconds after that click is
  // asked for. Icon and tooltip are set only when they differ from what was set last.
  TrayCommands model_changed(MenuModel model, TrayTime now);

  // The wake-up asked for: applies the latest snapshot again if a rebuild still waits.
  TrayCommands wake(TrayTime now);

  void icon_clicked(std::int64_t monotonic_ms);

  // The shell could not set the icon or tooltip, or re-created the icon (the taskbar
  // restarted): the next snapshot sets both again even when unchanged.
  void forget_icon_and_tooltip();

  // What the native menu shows now, for shells that re-create the icon or read back.
  const std::vector<MenuItem>& installed_menu() const { return installed_; }
  bool rebuild_pending() const { return rebuild_pending_; }
  std::optional<int> shown_icon_state() const { return icon_state_; }
  const std::optional<std::string>& shown_tooltip() const { return tooltip_; }

 private:
  TrayCommands apply(TrayTime now);
  std::vector<EntryUpdate> update_in_place(const std::vector<MenuItem>& tree);

  std::vector<MenuItem> installed_;
  std::string installed_signature_;
  std::optional<MenuModel> latest_;
  std::optional<std::int64_t> last_click_ms_;
  bool rebuild_pending_ = false;
  std::optional<int> icon_state_;
  std::optional<std::string> tooltip_;
};

}  // namespace lw
