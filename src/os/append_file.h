// Adding to the end of a file of the data directory, one write per call: how the log
// grows without rewriting what it already holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lw::os {

// Appends `content` at the end of `path`, creating the file (for its owner alone) when it
// is missing. A link or junction in its place is refused, never followed, and so is
// anything that is not a plain file. Other processes may read the file, append to it or
// move it away meanwhile. The error text of the first failing step, or nothing.
std::optional<std::string> append_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lw::os
