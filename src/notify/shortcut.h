// The Start-menu shortcut Windows ties our notifications to (os/shortcut.h): where it goes
// and making it when the tray application starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "os/os.h"

namespace lw {

// %APPDATA%\Microsoft\Windows\Start Menu\Programs\Lidwarden.lnk, the person's own Start
// menu; nothing when APPDATA is unset or not an absolute path.
std::optional<std::filesystem::path> app_shortcut_file(os::Environment& env);

// At every start of the tray application: the shortcut for `program` under the
// application user model id when there is none, and the clicks on notifications routed
// to `program`. The error text of a failed step; nothing to do is no error.
std::optional<std::string> make_app_shortcut(os::Environment& env, const std::filesystem::path& program);

}  // namespace lw
