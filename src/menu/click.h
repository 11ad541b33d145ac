// What a click on a menu entry means. Most clicks become a message for the engine; two are
// served on the UI thread itself, because they only start a program for the person.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "engine/actions.h"

namespace lw {

// Start "notepad.exe" with the full path of config.json, without waiting.
struct OpenSettingsFile {};
// Show the data directory with "explorer.exe" (`open_in_explorer`).
struct OpenDataFolder {};

// UiAction and QuitMessage go to the engine (wrap the action in a UiActionMessage); the
// other two run on the UI thread. A failure to start either program is ignored.
using MenuClick = std::variant<UiAction, QuitMessage, OpenSettingsFile, OpenDataFolder>;

// The id is read up to its first "#"; nothing when the entry does nothing (text rows,
// submenus) or the id does not parse.
std::optional<MenuClick> parse_click(std::string_view id);

}  // namespace lw
