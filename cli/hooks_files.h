// What the hook installers share about the agents' own files: where the home folder is,
// reading a file that may be missing, and writing one back only over what was read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "os/os.h"

namespace lw::cli {

// An agent's file that cannot be edited safely, or a step that failed.
inline constexpr int kExitHooksFailed = 1;

// USERPROFILE when set and not empty, else the system's own home (Linux: HOME); nothing
// when neither is there.
std::optional<std::filesystem::path> user_home(os::Environment& env);

// An environment variable naming a folder, when it is set and not empty.
std::optional<std::filesystem::path> folder_from_env(os::Environment& env, const std::string& name);

// The file's content; nothing when there is none; the error text when it is there but
// cannot be read.
struct FileRead {
  std::optional<std::string> text;
  std::optional<std::string> error;
};
FileRead read_agent_file(const std::filesystem::path& path);

// Writes `text` as a whole new file moved into place, but only while the file still
// holds `earlier` (nothing: still missing), so an edit made meanwhile, by a person or by
// the agent, is never lost. A file reached through a link is written where the link
// points, so the link (a dotfiles checkout, say) stays. The sentence on failure.
std::optional<std::string> write_agent_file(const std::filesystem::path& path, const std::optional<std::string>& earlier,
                                            const std::string& text);

}  // namespace lw::cli
