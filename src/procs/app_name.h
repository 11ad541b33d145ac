// The one normalised name for an executable, used wherever a user, a rule or the process
// list names an app: Chrome.exe, C:\Apps\chrome.exe and chrome are all "chrome".
#pragma once

#include <string>
#include <string_view>

namespace lw {

// The part after the last "/" or "\", lower-cased (full Unicode), a trailing ".exe"
// dropped when something stands before it.
std::string app_name_of(std::string_view text);

}  // namespace lw
