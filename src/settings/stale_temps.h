// Temporary files that a process killed in the middle of a write left in the data
// directory ("restore.tmp4242"): nobody will ever move them over their target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "os/os.h"

namespace lw {

// The process id in a temporary name as write_atomic makes it ("config.tmp4242" and
// "alive.tmp4242" give 4242); nothing for any other name.
std::optional<std::uint32_t> temp_writer(std::string_view file_name);

// Removes from `folder` the temporary files whose writer no longer runs; a running writer
// may still be about to move its file in place.
void remove_stale_temps(const std::filesystem::path& folder, os::Processes& processes);

}  // namespace lw
