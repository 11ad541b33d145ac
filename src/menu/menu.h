// The tray menu as a tree: what the engine's snapshot looks like to the person clicking.
// Built on the UI thread from each MenuModel; the tray shells turn it into native menus.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/menu_item.h"
#include "engine/model.h"

namespace lw {

// The whole tree, top level first. `now` (Unix seconds) dates the phones' last use.
// Ids are unique: a repeated id gets "#" and its running count appended ("phone:pair#2").
std::vector<MenuItem> build_menu(const MenuModel& model, std::int64_t now);

// Kinds and ids only, never labels or check marks: two trees with the same signature can be
// updated into each other in place.
std::string menu_signature(const std::vector<MenuItem>& items);

// The warning split into rows of at most 58 scalar values (a longer single word keeps a
// row to itself).
std::vector<std::string> wrap_words(std::string_view text);

// "Today 09:30", "Yesterday 09:30", "3 days ago", or the bare clock time for a future
// instant, by local calendar days between `at` and `now`.
std::string relative_day(std::int64_t at, std::int64_t now);

}  // namespace lw
