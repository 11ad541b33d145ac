// Which changes reported below a watched folder can alter what newest_write_time_under
// finds there.
#pragma once

#include <string_view>

namespace lw::os::win {

// `relative` is the changed entry's path below the root, components split by '\', its
// first component at level 1 as in the walk; `comes_or_goes` when the entry was added,
// removed or renamed rather than modified.
bool change_matters(std::wstring_view relative, bool comes_or_goes, int max_depth);

}  // namespace lw::os::win
