// The release this build belongs to; the companion tool reports the same one.
#pragma once

namespace lw {

inline constexpr const char* kAppVersion = "0.1.0";

}  // namespace lw
