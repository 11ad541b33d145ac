// GUIDs as text: how the restore record and the machine file write plan and setting
// GUIDs, and how they are read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/power.h"

namespace lw {

// 32 lower-case hex digits, 8-4-4-4-12, dashes, no braces.
std::string guid_text(const os::Guid& guid);

// Any text shorter than 39 characters whose hex digits, taken in order after dropping
// everything else, are exactly 32.
std::optional<os::Guid> parse_guid_text(std::string_view text);

// Builds a GUID from a text known to be valid (a malformed one gives all zeros).
os::Guid guid_of(std::string_view text);

}  // namespace lw
