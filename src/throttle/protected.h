// Apps that are never slowed or paused, whatever the rules say: this program, the
// desktop shell and session processes, and the like.
#pragma once

#include <string_view>

namespace lw {

bool is_protected_name(std::string_view app_name);

}  // namespace lw
