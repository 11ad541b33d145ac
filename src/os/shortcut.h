// The Start-menu shortcut Windows ties a desktop program's notifications to. A program
// that is not installed as a package shows its notifications, and gets the clicks on them
// back, through a shortcut in the person's Start menu that carries its application user
// model id (System.AppUserModel.ID) and the class that receives the clicks. Systems
// without such shortcuts (Linux) need none: there these do nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lw::os {

// Makes the shortcut `file`, starting `program` and carrying `app_id`, when there is no
// file by that name yet (one the person or an installer made stays as it is), and
// registers `program` as the one a click on a notification starts when it is not
// running. The error text of the step that failed.
std::optional<std::string> ensure_app_shortcut(const std::filesystem::path& file, const std::string& app_id,
                                               const std::filesystem::path& program);

// Deletes `file` when it is a shortcut carrying `app_id` (another file by that name is
// not ours and stays; where the system cannot read the id, a shortcut by our name counts
// as ours) and, in any case, the click registration. True when such a shortcut was there
// and is gone.
bool remove_app_shortcut(const std::filesystem::path& file, const std::string& app_id);

// What a shortcut file carries; nothing when it is missing or no shortcut. The two
// properties are empty when the shortcut has none, and missing when the system cannot
// read a shortcut's properties at all (wine keeps none).
struct ShortcutInfo {
  std::optional<std::string> app_id;     // System.AppUserModel.ID
  std::filesystem::path program;         // what it starts
  std::optional<std::string> activator;  // System.AppUserModel.ToastActivatorCLSID, braced
};
std::optional<ShortcutInfo> read_app_shortcut(const std::filesystem::path& file);

}  // namespace lw::os
