// The release this build belongs to; the companion tool and the Windows resources report
// the same one, all from the project version in CMakeLists.txt.
#pragma once

#include "lidwarden_version.h"

namespace lw {

inline constexpr const char* kAppVersion = LW_VERSION_TEXT;

}  // namespace lw
