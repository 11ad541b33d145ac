// The Start-menu shortcut "Lidwarden" that the Windows installer asks for: a link to the
// app that carries its application user model id, the identity its notifications are
// shown under. Other systems have no such menu.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lw::os {

// %APPDATA%\Microsoft\Windows\Start Menu\Programs\Lidwarden.lnk for this user; nothing
// where there is no Start menu.
std::optional<std::filesystem::path> start_menu_shortcut_path();

// Creates or replaces the shortcut to `target` with the id; nothing, or the error text.
std::optional<std::string> make_start_menu_shortcut(const std::filesystem::path& target, const std::string& app_id);

}  // namespace lw::os
