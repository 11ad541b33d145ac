// How every file the program keeps is written: whole, so that a reader sees either the
// old content or the new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lw {

// The temporary name write_atomic uses: the extension replaced by "tmp" and the process
// id (config.json -> config.tmp4242), or ".tmp<pid>" appended to a name without one.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint32_t pid);

// Writes a whole file so that a reader sees either the old or the new content: a
// temporary file in the same folder, flushed to disk, then moved over the target.
// Returns the error of the first failing step; a temporary left behind by a failure is
// not removed here.
std::optional<std::string> write_atomic(const std::filesystem::path& path, std::string_view content);

// The same without the flush to disk, for files rewritten so often that forcing each
// write out would cost battery (the heartbeat).
std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace lw
